// The tool's parsers and writers: hex data, JSON output, the command line and status names.
#include <android/binder_status.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "command_words.h"
#include "hex.h"
#include "json_check.h"
#include "json_writer.h"
#include "result_names.h"
#include "status_names.h"

namespace securecamera_cli {
namespace {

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
    EXPECT_EQ(binder_text::parseHex(c.text), c.bytes) << "'" << c.text << "'";
  }
}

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
    Words words = {"left over"};
    std::string error;
    bool ok = splitCommandWords(c.line, &words, &error);
    EXPECT_EQ(ok, c.words.has_value()) << c.line;
    if (ok && c.words) {
      EXPECT_EQ(words, *c.words) << c.line;
    } else if (!ok) {
      EXPECT_FALSE(error.empty()) << c.line;
    }
  }
}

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

TEST(JsonWriterTest, WritesValidJsonWhateverTheStrings) {
  std::string awkward = "quote\" backslash\\ newline\n tab\t bell\x07 high\xc3\xa9 nul";
  awkward.push_back('\0');
  binder_text::JsonObject inner;
  inner.add("n", int64_t{-5}).add("u", uint64_t{18446744073709551615u}).add("b", false);
  binder_text::JsonObject o;
  o.add("text", awkward)
      .add("null", static_cast<const char*>(nullptr))
      .add("ms", 1.25)
      .add("nan", 0.0 / 0.0)
      .addRaw("inner", inner.str())
      .addRaw("list", binder_text::jsonArray({inner.str(), "1", "\"x\""}));
  std::string where;
  EXPECT_TRUE(securecamera_test::isValidJson(o.str(), &where)) << where << "\n" << o.str();
  EXPECT_EQ(binder_text::jsonQuote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(binder_text::jsonQuote(std::string("\x01", 1)), "\"\\u0001\"");
  EXPECT_EQ(binder_text::JsonObject().str(), "{}");
}

TEST(JsonCheckTest, TellsValidFromInvalid) {
  for (const char* good : {"{}", "[]", "{\"a\":[1,-2.5e3,true,null,\"\\u00e9\"]}", " 0 "}) {
    EXPECT_TRUE(securecamera_test::isValidJson(good)) << good;
  }
  for (const char* bad : {"", "{", "{\"a\" 1}", "[1,]", "01", "\"\x01\"", "{} {}", "nul"}) {
    EXPECT_FALSE(securecamera_test::isValidJson(bad)) << bad;
  }
}

struct ParseCase {
  std::vector<std::string> args;
  bool ok;
  const char* command;  // expected command, or the error text
};

Invocation parse(const std::vector<std::string>& args, bool* ok, std::string* error) {
  std::vector<std::string> all = {"securecamera-cli"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  Invocation inv;
  *ok = parseInvocation(static_cast<int>(argv.size()), argv.data(), &inv, error);
  return inv;
}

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
  ASSERT_TRUE(intOption(inv, "--value", 0, 100, 7, &v, &error)) << error;
  EXPECT_EQ(v, 16);
  ASSERT_TRUE(intOption(inv, "--absent", 0, 100, 7, &v, &error));
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(intOption(inv, "--value", 0, 15, 0, &v, &error));
  EXPECT_EQ(error, "--value must be a number from 0 to 15, not '0x10'");
}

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
    EXPECT_EQ(help.rfind(std::string("usage: securecamera-cli [global options] ") + info.name, 0),
              0u)
        << help;
    for (const OptionInfo& o : info.options) EXPECT_NE(help.find(o.name), std::string::npos);
  }
  for (const char* part : {"WRONG_STATE", "NO_RESOURCES", "Exit codes", "CLOSED", "STREAMING"}) {
    EXPECT_NE(main.find(part), std::string::npos) << part;
  }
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
  EXPECT_EQ(describeResult(-1), "WRONG_STATE (-1): not allowed in the camera's current state");
  EXPECT_EQ(resultName(0), "OK");
  EXPECT_EQ(resultName(-100), "RESULT_-100");
}

}  // namespace
}  // namespace securecamera_cli
