// The tool's parsers and writers: hex data, JSON output, the command line and status names.
#include <android/binder_status.h>
#include <gtest/gtest.h>

#include <securecamera/protocol.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "command_words.h"
#include "hex.h"
#include "json_check.h"
#include "json_text.h"
#include "result_names.h"
#include "status_names.h"

namespace securecamera_cli {
namespace {

// An empty vector and std::nullopt are different answers: "" and a bare "0x" are valid and give no
// bytes, while nullopt means the text is refused. Separators count only between whole bytes, so
// "de ad-be\tef\n" gives four bytes and "a b" fails.
TEST(HexTest, ParsesWhatPeopleType) {
  struct Case {
    const char* text;
    std::optional<std::vector<uint8_t>> bytes;
  } cases[] = {
      {"", std::vector<uint8_t>{}},
      {"00", std::vector<uint8_t>{0}},
      {"0a1B2c", std::vector<uint8_t>{0x0a, 0x1b, 0x2c}},
      {"0x0a0b", std::vector<uint8_t>{0x0a, 0x0b}},
      {"de:ad:be:ef", std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}},
      {"de ad-be\tef\n", std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}},
      {"abc", std::nullopt},  // odd digit count
      {"a b", std::nullopt},  // a separator inside a byte
      {"zz", std::nullopt},   // not hex
      {"0x", std::vector<uint8_t>{}},
      {"0a,0b", std::nullopt},  // a separator we do not take
  };
  for (const Case& c : cases) {
    // Comparing the optionals covers both directions at once: a refusal where bytes are expected
    // fails, and so do bytes where a refusal is expected.
    EXPECT_EQ(binder_text::parseHex(c.text), c.bytes) << "'" << c.text << "'";
  }
}

// The cases fix the quoting rules. Single quotes keep their text as it is; inside double quotes a
// backslash escapes a quote or a backslash, but \n stays two characters. Quoted parts join their
// neighbours, so a''b is ab, while "" on its own is an empty word. A # starts a comment only where
// a word would start, so a#b survives. An open quote or a trailing backslash refuses the line.
TEST(CommandWordsTest, SplitsScriptLinesLikeAShell) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* line;
    std::optional<Words> words;
  } cases[] = {
      {"", Words{}},
      {"   \t ", Words{}},
      {"# only a comment", Words{}},
      {"send --value 2", Words{"send", "--value", "2"}},
      {"  get\t--command   stored  \r", Words{"get", "--command", "stored"}},
      {"send --text 'two  words'", Words{"send", "--text", "two  words"}},
      {"send --text \"say \\\"hi\\\" \\\\ \\n\"", Words{"send", "--text", "say \"hi\" \\ \\n"}},
      {"a''b \"\" ''", Words{"ab", "", ""}},
      {"one\\ word", Words{"one word"}},
      {"dump a#b # comment", Words{"dump", "a#b"}},
      {"--label=it's", std::nullopt},
      {"send --text \"open", std::nullopt},
      {"trailing\\", std::nullopt},
  };
  for (const Case& c : cases) {
    // The list starts with a stale word so that a splitter which appends instead of replacing is
    // caught, even by the lines that expect no words at all.
    Words words = {"left over"};
    std::string error;
    bool ok = splitCommandWords(c.line, &words, &error);
    EXPECT_EQ(ok, c.words.has_value()) << c.line;
    // Both sides are tested because c.words may be empty when the outcome was wrong; the mismatch
    // is already reported above, and dereferencing it would be undefined.
    if (ok && c.words) {
      EXPECT_EQ(words, *c.words) << c.line;
    } else if (!ok) {
      EXPECT_FALSE(error.empty()) << c.line;
    }
  }
}

// The 21 bytes are the letters A to T and a zero. They fill one row of 16 and leave five for the
// second, which shows the offset column, the padding that keeps the text column aligned and the
// dot printed for a byte that is not printable.
TEST(HexTest, PrintsAndDumps) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<uint8_t>('A' + i));
  bytes.push_back(0);
  EXPECT_EQ(binder_text::toHex({0x00, 0xff, 0x10}), "00ff10");
  EXPECT_EQ(binder_text::parseHex(binder_text::toHex(bytes)), bytes);
  EXPECT_EQ(binder_text::hexDump(bytes),
            "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|\n"
            "00000010  51 52 53 54 00                                    |QRST.|\n");
  EXPECT_EQ(binder_text::hexDump({}), "");
}

// What goes into --json output comes out of a JSON parser the same: UTF-8 as it went in, control
// characters, quotes and backslashes escaped, and the line itself free of raw controls.
TEST(JsonTextTest, TextRoundTripsThroughAParser) {
  // The explicit length 27 keeps the embedded NUL and what follows it; built from the bare
  // literal, the string would end after "nul". The csi literal is split before "2J" because a hex
  // escape takes every hex digit that follows, so \x9b would swallow the 2.
  const std::string cases[] = {
      "caf\xc3\xa9",                                                // é
      "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",                  // 日本 😀
      "quote\" backslash\\ slash/",                                 //
      std::string("nul\0 bell\x07 esc\x1b[2J del\x7f \n\t\r", 27),  // C0 and DEL
      "csi\xc2\x9b"
      "2J rlo\xe2\x80\xae lri\xe2\x81\xa6 ls\xe2\x80\xa8",  // C1, bidi, U+2028
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // The text goes in twice, as an object member and inside an array, so that escaping is checked
    // for nested values too.
    const binder_text::Json value = {{"text", text}, {"list", {text, 1, nullptr}}};
    const std::string line = binder_text::jsonText(value);
    std::string where;
    EXPECT_TRUE(securecamera_test::isValidJson(line, &where)) << where << "\n" << line;
    const binder_text::Json back = binder_text::Json::parse(line);
    EXPECT_EQ(back.at("text").get<std::string>(), text);
    EXPECT_EQ(back.at("list").at(0).get<std::string>(), text);
    // The loop variable is unsigned on purpose: where char is signed, the bytes of raw UTF-8 text
    // would be negative and fail the comparison.
    for (unsigned char c : line) EXPECT_GE(c, 0x20) << line;
    // JSON permits these characters unescaped inside a string, so the validity check above would
    // not notice them. They are searched for as raw bytes: DEL, U+009B, U+202E and U+2066.
    for (const char* control : {"\x7f", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
      EXPECT_EQ(line.find(control), std::string::npos) << line;
    }
  }
  EXPECT_EQ(binder_text::jsonText({{"t", "caf\xc3\xa9"}}), "{\"t\":\"caf\xc3\xa9\"}");
  EXPECT_EQ(binder_text::jsonText({{"t", "a\"b\\c\n\x01"}}), "{\"t\":\"a\\\"b\\\\c\\n\\u0001\"}");
  // Bytes that are no UTF-8 (a service may send any) still make valid JSON.
  const std::string broken = binder_text::jsonText({{"t", "\xff\xc3("}});
  EXPECT_TRUE(securecamera_test::isValidJson(broken)) << broken;
  // Each bad byte becomes one U+FFFD: 0xff can never occur in UTF-8, and 0xc3 needs a continuation
  // byte, which "(" is not. The "(" itself is kept.
  EXPECT_EQ(binder_text::Json::parse(broken).at("t").get<std::string>(),
            "\xef\xbf\xbd\xef\xbf\xbd(");
}

// Other tests rest on this checker, so its own limits are pinned down: a lone number with spaces
// around it is a document, but a leading zero, a trailing comma, a raw control character in a
// string or a second value is not.
TEST(JsonCheckTest, TellsValidFromInvalid) {
  for (const char* good : {"{}", "[]", "{\"a\":[1,-2.5e3,true,null,\"\\u00e9\"]}", " 0 "}) {
    EXPECT_TRUE(securecamera_test::isValidJson(good)) << good;
  }
  for (const char* bad : {"", "{", "{\"a\" 1}", "[1,]", "01", "\"\x01\"", "{} {}", "nul"}) {
    EXPECT_FALSE(securecamera_test::isValidJson(bad)) << bad;
  }
}

struct ParseCase {
  // The words after the program name; parse() puts the name in front.
  std::vector<std::string> args;
  bool ok;
  const char* command;  // expected command, or the error text
};

Invocation parse(const std::vector<std::string>& args, bool* ok, std::string* error) {
  std::vector<std::string> all = {"securecamera-cli"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken only after the vector has all its strings, because growing it could
  // move them and leave earlier pointers dangling.
  for (std::string& a : all) argv.push_back(a.data());
  Invocation inv;
  *ok = parseInvocation(static_cast<int>(argv.size()), argv.data(), &inv, error);
  return inv;
}

// Options are accepted on either side of the command, with the value after "=" or as the next
// word. The refusals differ in wording: an option unknown before any command is reported by
// itself, one that does not fit the command is reported together with the command's name.
TEST(ArgumentsTest, ParsesCommandsAndRefusesBadUsage) {
  const ParseCase cases[] = {
      {{"info"}, true, "info"},
      {{"--json", "--instance", "x", "end"}, true, "end"},
      {{"end", "--json", "--instance=x"}, true, "end"},
      {{"start", "--rate=30", "--no-shm"}, true, "start"},
      {{"dump", "a", "b"}, true, "dump"},
      {{"bogus"}, false, "unknown command 'bogus'"},
      {{"--bogus", "info"}, false, "unknown option '--bogus'"},
      {{"info", "--frames", "3"}, false, "'info' has no option '--frames'"},
      {{"start", "--rate"}, false, "--rate needs a value"},
      {{"start", "--no-shm=1"}, false, "--no-shm takes no value"},
      {{"info", "extra"}, false, "'info' takes no argument 'extra'"},
      {{"--instance=", "info"}, false, "--instance needs a name"},
  };
  for (const ParseCase& c : cases) {
    bool ok = false;
    std::string error;
    Invocation inv = parse(c.args, &ok, &error);
    // This must stop the test on a mismatch, since the branches below read either the command or
    // the error, and only the expected one is worth comparing.
    ASSERT_EQ(ok, c.ok) << c.args[0] << ": " << error;
    if (ok) {
      ASSERT_NE(inv.command, nullptr);
      EXPECT_STREQ(inv.command->name, c.command);
    } else {
      EXPECT_EQ(error, c.command);
    }
  }
}

TEST(ArgumentsTest, GlobalOptionsAndValuesLandWhereTheyBelong) {
  bool ok = false;
  std::string error;
  Invocation inv =
      parse({"send", "--json", "--value", "0x10", "--instance", "cam", "--hex=0a0b"}, &ok, &error);
  ASSERT_TRUE(ok) << error;
  EXPECT_TRUE(inv.json);
  EXPECT_EQ(inv.instance, "cam");
  EXPECT_EQ(inv.value("--hex"), "0a0b");
  int64_t v = 0;
  // The arguments after the name are the lowest and highest value allowed and the default. "0x10"
  // is read as hexadecimal, so 16 falls within 0 to 100.
  ASSERT_TRUE(intOption(inv, "--value", 0, 100, 7, &v, &error)) << error;
  EXPECT_EQ(v, 16);
  // An option that was not given is no error; it yields the default, 7.
  ASSERT_TRUE(intOption(inv, "--absent", 0, 100, 7, &v, &error));
  EXPECT_EQ(v, 7);
  // The same 16 is now above the limit of 15, and the message quotes the value as it was typed,
  // not as the number it became.
  EXPECT_FALSE(intOption(inv, "--value", 0, 15, 0, &v, &error));
  EXPECT_EQ(error, "--value must be a number from 0 to 15, not '0x10'");
}

// Each side may be 1 to 4096, so 4096x4096 is the largest size and 4097x1 is just over. "0x5" is a
// size of zero width here, not a hexadecimal number.
TEST(ArgumentsTest, ParsesFrameSizes) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t w, h;
  } cases[] = {{"64x48", true, 64, 48}, {"1X1", true, 1, 1},  {"4096x4096", true, 4096, 4096},
               {"4097x1", false, 0, 0}, {"0x5", false, 0, 0}, {"64", false, 0, 0},
               {"x48", false, 0, 0},    {"64x", false, 0, 0}, {"-1x5", false, 0, 0}};
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(parseSize(c.text, &w, &h), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
}

TEST(ArgumentsTest, EveryCommandHasHelp) {
  std::string main = mainHelp();
  for (const CommandInfo& info : commandTable()) {
    EXPECT_NE(main.find(std::string("  ") + info.name), std::string::npos) << info.name;
    std::string help = commandHelp(info);
    // Finding the text by rfind at position 0 means that the help starts with it; this form looks
    // nowhere else in the string.
    EXPECT_EQ(help.rfind(std::string("usage: securecamera-cli [global options] ") + info.name, 0),
              0u)
        << help;
    for (const OptionInfo& o : info.options) EXPECT_NE(help.find(o.name), std::string::npos);
  }
  for (const char* part : {"Exit codes", "CLOSED", "STREAMING"}) {
    EXPECT_NE(main.find(part), std::string::npos) << part;
  }
}

// The help's list of result codes is the client header's table: each code once, on one line with
// its number, its name and the table's own wording.
TEST(ArgumentsTest, HelpListsEveryResultCodeOnceWithTheTablesWording) {
  const std::string help = mainHelp();
  std::vector<std::string> lines;
  // Splits the help into lines. A last line without a newline ends at the end of the text, and the
  // step past it then ends the loop.
  for (size_t at = 0, end; at < help.size(); at = end + 1) {
    end = help.find('\n', at);
    if (end == std::string::npos) end = help.size();
    lines.push_back(help.substr(at, end - at));
  }
  for (const securecamera::CameraResultInfo& info : securecamera::kCameraResults) {
    SCOPED_TRACE(info.name);
    const std::string number = std::to_string(securecamera::toInt(info.code));
    size_t naming = 0;
    for (const std::string& line : lines) {
      std::istringstream words(line);
      std::string first, second;
      words >> first >> second;
      // Only a line whose second word is exactly the name counts, so a mention of the code
      // elsewhere in the help is not taken for a second entry.
      if (second != info.name) continue;
      ++naming;
      EXPECT_EQ(first, number) << line;
      EXPECT_EQ(line.substr(line.size() - std::strlen(info.meaning)), info.meaning) << line;
    }
    EXPECT_EQ(naming, 1u) << help;
  }
}

// The service's README tells the result codes in more words; its table has the same codes, by
// the same numbers and names, as the client header's.
TEST(ArgumentsTest, TheServiceReadmeTellsTheHeadersResultCodes) {
  std::ifstream file(SERVICE_README);
  ASSERT_TRUE(file.good()) << SERVICE_README;
  std::vector<std::pair<std::string, std::string>> rows;  // number, name
  std::string line;
  bool inTable = false;
  while (std::getline(file, line)) {
    if (line == "## Result codes") inTable = true;
    if (!inTable) continue;
    // The section ends at the next heading of the same level. Its own heading also starts with "##
    // " and must be let through, while a "### " heading does not match and stays inside.
    if (line.rfind("## ", 0) == 0 && line != "## Result codes") break;
    // "| -1 | `WRONG_STATE` | ..."
    const size_t tick = line.find('`');
    // Rows without a backtick, such as a table's column titles or its rule, hold no code and are
    // skipped.
    if (line.rfind("| ", 0) != 0 || tick == std::string::npos) continue;
    // In "| -1 | `WRONG_STATE` |" the number starts at 2 and the next space is at 4, which gives
    // "-1". The ticks are at 7 and 19, which gives the 11 characters of the name.
    const std::string number = line.substr(2, line.find(' ', 2) - 2);
    rows.emplace_back(number, line.substr(tick + 1, line.find('`', tick + 1) - tick - 1));
  }
  std::vector<std::pair<std::string, std::string>> header;
  for (const securecamera::CameraResultInfo& info : securecamera::kCameraResults) {
    header.emplace_back(std::to_string(securecamera::toInt(info.code)), info.name);
  }
  // Comparing whole vectors checks the order too, so a missing, extra, repeated or moved row
  // fails.
  EXPECT_EQ(rows, header);
}

TEST(StatusNamesTest, NamesStatusesExceptionsAndResults) {
  EXPECT_EQ(binder_text::describeStatus(ndk::ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT)),
            "STATUS_DEAD_OBJECT (-32): the service died or dropped the connection");
  EXPECT_EQ(binder_text::describeStatus(ndk::ScopedAStatus::ok()), "OK (0)");
  EXPECT_EQ(binder_text::statusLabel(ndk::ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL)),
            "STATUS_UNEXPECTED_NULL");
  EXPECT_EQ(binder_text::statusNumber(ndk::ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL)),
            STATUS_UNEXPECTED_NULL);
  EXPECT_EQ(binder_text::describeStatus(
                ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "not now")),
            "EX_ILLEGAL_STATE (-5): an illegal state (not now)");
  EXPECT_EQ(binder_text::describeStatus(ndk::ScopedAStatus::fromServiceSpecificError(42)),
            "EX_SERVICE_SPECIFIC (-8): a service-specific error 42");
  EXPECT_EQ(binder_text::statusName(-9999), "STATUS_-9999");
  // Statuses, exceptions and camera results number their values separately: -1 is a permission
  // error, a security exception or a wrong state, depending on which is asked. A null entry leaves
  // that side unchecked for the number, and a number without a name keeps its value after the
  // prefix, as in EX_-32.
  const struct {
    int32_t code;
    const char* status;
    const char* exception;
  } names[] = {
      {0, "STATUS_OK", "EX_NONE"},
      {-1, "STATUS_PERMISSION_DENIED", "EX_SECURITY"},
      {-8, nullptr, "EX_SERVICE_SPECIFIC"},
      {-129, nullptr, "EX_TRANSACTION_FAILED"},
      {-32, "STATUS_DEAD_OBJECT", "EX_-32"},
      {STATUS_UNKNOWN_ERROR, "STATUS_UNKNOWN_ERROR", nullptr},
      {STATUS_UNEXPECTED_NULL, "STATUS_UNEXPECTED_NULL", nullptr},
  };
  for (const auto& n : names) {
    if (n.status != nullptr) {
      EXPECT_EQ(binder_text::statusName(n.code), n.status);
    }
    if (n.exception != nullptr) {
      EXPECT_EQ(binder_text::exceptionName(n.code), n.exception);
    }
  }
  EXPECT_EQ(describeResult(-1), "WRONG_STATE (-1): not allowed in the camera's current state");
  EXPECT_EQ(resultName(0), "OK");
  EXPECT_EQ(resultName(-100), "RESULT_-100");
}

}  // namespace
}  // namespace securecamera_cli
