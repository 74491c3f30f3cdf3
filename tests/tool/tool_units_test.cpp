// The parts of binder-tool that read what strangers send and what users type: the reply reader
// on arbitrary bytes, and transaction codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "reply_reading.h"
#include "terminal_text.h"
#include "typed_arguments.h"

namespace {

using binder_tool::readItems;
using binder_tool::readStatusHeader;

// Splits each word into four bytes, lowest first, which is how the reader under test sees a reply.
// A word can thus hold two UTF-16 units, the first in its low half: 0x00690068 becomes 68 00 69
// 00, the text "hi".
std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
  std::vector<uint8_t> out;
  for (uint32_t w : list) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
  }
  return out;
}

// Whatever the bytes, the reading covers each byte once, in order, and the header ends inside.
void expectWholeReading(const std::vector<uint8_t>& bytes) {
  // The ASSERT lines return from this helper alone, so the caller's loop goes on; its SCOPED_TRACE
  // tells which input failed.
  const binder_tool::StatusHeader header = readStatusHeader(bytes);
  ASSERT_LE(header.end, bytes.size());
  // Without a header the items must start at byte 0, so that the bytes of a broken header are
  // still shown as items.
  const size_t from = header.present ? header.end : 0;
  size_t at = from;
  for (const binder_tool::ReadItem& item : readItems(bytes, from)) {
    ASSERT_EQ(item.offset, at);
    // An item of size 0 would pass the offset check without moving on.
    ASSERT_GT(item.size, 0u);
    at += item.size;
  }
  EXPECT_EQ(at, bytes.size());
}

// The whole reply is 16 words, 64 bytes, so the first loop reads 65 prefixes, the empty one
// included. Many of them end inside a word, a string or the binder object.
TEST(ReplyReading, EveryPrefixOfARealReplyAndRandomBytesReadWhole) {
  // An exception with a message, then a String, a binder object and an int.
  std::vector<uint8_t> reply = words({0xfffffff8, 2, 0x00690068, 0, 0, 42, 3, 0x00620061,
                                      0x00000063, 0x73622a85, 0x17f, 1, 0, 0, 0, 9});
  for (size_t n = 0; n <= reply.size(); ++n) {
    SCOPED_TRACE(n);
    expectWholeReading(std::vector<uint8_t>(reply.begin(), reply.begin() + n));
  }
  // The fixed seed gives the same inputs in each run, so a round number in a failure can be
  // reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 199 and need not be multiples of 4, which leaves tails shorter than a
    // word.
    std::vector<uint8_t> bytes(random() % 200);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    // Sprinkle words that steer the reader: lengths, type words, exception codes.
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      const uint32_t steer[] = {0,          1,          2,          0xffffffff, 0x7fffffff,
                                0x73622a85, 0x66642a85, 0xfffffff8, 0xffffff80};
      if (random() % 3 == 0) {
        uint32_t w = steer[random() % (sizeof(steer) / sizeof(steer[0]))];
        for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<uint8_t>(w >> (8 * b));
      }
    }
    SCOPED_TRACE(round);
    expectWholeReading(bytes);
  }
}

TEST(ReplyReading, StatusHeaders) {
  // An absent header has end 0. The reply header that counts itself ends at 12: 4 bytes for its
  // marker, then the 8 it announces, which include the size word. The null message ends at 16:
  // exception, length -1, a zero word and the code 42.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool present;
    int32_t exception;
    const char* message;
    int32_t serviceSpecific;
    size_t end;
  } cases[] = {
      {"empty", {}, false, 0, "", 0, 0},
      {"no exception", words({0, 5}), true, 0, "", 0, 4},
      {"a reply header that counts itself", words({0xffffff80, 8, 1, 2}), true, 0, "", 0, 12},
      {"a reply header past the end", words({0xffffff80, 64}), false, 0, "", 0, 0},
      {"illegal state with a message", words({0xfffffffb, 2, 0x00690068, 0, 0}), true, -5, "hi", 0,
       20},
      {"service specific with a null message", words({0xfffffff8, 0xffffffff, 0, 42}), true, -8, "",
       42, 16},
      {"service specific cut before its code", words({0xfffffff8, 0xffffffff, 0}), false, 0, "", 0,
       0},
      {"a message longer than the reply", words({0xfffffffb, 100, 0x00690068}), false, 0, "", 0, 0},
      {"a lone surrogate in the message", words({0xfffffffb, 1, 0xd800, 0}), false, 0, "", 0, 0},
      {"a first word that is no exception", words({7, 0}), false, 0, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    binder_tool::StatusHeader h = readStatusHeader(c.bytes);
    EXPECT_EQ(h.present, c.present);
    // Without a header the other fields are not checked, so the zeros in those rows are only
    // fillers.
    if (!c.present) continue;
    EXPECT_EQ(h.exception, c.exception);
    EXPECT_EQ(h.message, c.message);
    EXPECT_EQ(h.serviceSpecific, c.serviceSpecific);
    EXPECT_EQ(h.end, c.end);
  }
}

// The 13 words split into items of 2, 3, 1, 1 and 6 words. The pair 0xd83d, 0xde00 lies low half
// first in its word and encodes U+1F600. The length 1 before 0xdc00 cannot start a string, so both
// words come out as int32.
TEST(ReplyReading, GuessesStringsObjectsAndWords) {
  // "é" (one unit), a surrogate pair, then a lone low surrogate that is no string.
  std::vector<uint8_t> bytes =
      words({1, 0x000000e9, 2, 0xde00d83d, 0, 1, 0x0000dc00, 0x66642a85, 0, 3, 0, 0, 0});
  std::vector<binder_tool::ReadItem> items = readItems(bytes, 0);
  // Stops here if items are missing, since the lines below index up to items[4].
  ASSERT_GE(items.size(), 5u);
  EXPECT_EQ(items[0].type, "string16");
  EXPECT_EQ(items[0].value, "\"\xc3\xa9\"");
  EXPECT_EQ(items[1].type, "string16");
  EXPECT_EQ(items[1].value, "\"\xf0\x9f\x98\x80\"");
  EXPECT_EQ(items[2].type, "int32");
  EXPECT_EQ(items[3].type, "int32");
  EXPECT_EQ(items[4].type, "fd");
  EXPECT_EQ(items[4].size, 24u);
}

// Accepts decimal, hexadecimal and four-character codes. In the last the first character is the
// highest byte: "_PNG" gives 0x5f, 0x50, 0x4e, 0x47. 4294967295 is the largest 32-bit value, so
// one more must be refused and not wrap to 0.
TEST(TypedArguments, TransactionCodes) {
  const struct {
    const char* word;
    bool ok;
    uint32_t code;
  } cases[] = {
      {"1", true, 1},
      {"0x00ffffff", true, 0x00ffffff},
      {"_PNG", true, 0x5f504e47},
      {"4294967295", true, 0xffffffff},
      {"4294967296", false, 0},
      {"-1", false, 0},
      {"", false, 0},
      {"1x", false, 0},
      {"_PN\x01", false, 0},
      {"PNG_", false, 0},
      {"0x", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    uint32_t code = 0;
    EXPECT_EQ(binder_tool::parseCode(c.word, &code), c.ok);
    if (c.ok) {
      EXPECT_EQ(code, c.code);
    }
  }
}

// Text from a service on its way to a terminal: each control character escaped, printable UTF-8
// kept, whether the text comes whole or cut into pieces at any byte.
TEST(TerminalText, ControlCharactersAreEscapedAndPrintableTextKept) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"line\nnext\ttab\r", "line\\x0anext\\x09tab\\x0d"},
      {"\xc2\x9b"
       "2J \xc2\x80 \xc2\x9f \xc2\xa0",
       "\\u009b2J \\u0080 \\u009f \xc2\xa0"},
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9 \xe2\x80\xa9",
       "\\u202a\\u202e\\u2066\\u2069 \xe2\x80\xa9"},
      // Not UTF-8: a stray continuation, a cut sequence, an overlong form, a surrogate.
      {"\x80 \xc3( \xc0\xaf \xed\xa0\x80", "\\x80 \\xc3( \\xc0\\xaf \\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(binder_text::escapeControls(c.text), c.shown);
    for (size_t piece = 1; piece <= 3; ++piece) {
      binder_text::ControlEscaper escaper(false);
      std::string shown;
      for (size_t at = 0; at < c.text.size(); at += piece) {
        shown += escaper.feed(c.text.data() + at, std::min(piece, c.text.size() - at));
      }
      EXPECT_EQ(shown + escaper.finish(), c.shown) << "in pieces of " << piece;
    }
  }
  // A dump keeps its lines and tabs; a cut sequence at the very end is shown as bytes.
  EXPECT_EQ(binder_text::escapeControls("a\n\tb\r", true), "a\n\tb\\x0d");
  binder_text::ControlEscaper dump(true);
  EXPECT_EQ(dump.feed("x\n\xe2\x80", 4), "x\n");
  EXPECT_EQ(dump.finish(), "\\xe2\\x80");
}

// Where each word of a command line lands: options before the command or after it (before its
// arguments), and the arguments as they are, whatever they look like, once the first one came.
TEST(ToolCommandLine, OptionsAndArgumentsLandWhereTheyBelong) {
  const struct {
    std::vector<std::string> words;
    std::string command;
    std::vector<std::string> args;
    bool json, raw, help, oneway, listOnly;
    uint32_t timeoutMs;
  } cases[] = {
      {{"--json", "list"}, "list", {}, true, false, false, false, false, 0},
      {{"list", "--raw", "--timeout=0.25"}, "list", {}, false, true, false, false, false, 250},
      {{"call", "--json", "--oneway", "N", "1", "i32", "-1", "d", "-2.5"},
       "call",
       {"N", "1", "i32", "-1", "d", "-2.5"},
       true,
       false,
       false,
       true,
       false,
       0},
      {{"call", "N", "1", "s16", "--json"},
       "call",
       {"N", "1", "s16", "--json"},
       false,
       false,
       false,
       false,
       false,
       0},
      {{"call", "--", "N", "1"}, "call", {"N", "1"}, false, false, false, false, false, 0},
      {{"dump", "-l"}, "dump", {}, false, false, false, false, true, 0},
      {{"dump", "N", "--help"}, "dump", {"N", "--help"}, false, false, false, false, false, 0},
      {{"check", "--help"}, "check", {}, false, false, true, false, false, 0},
      {{"--timeout", "2", "shell", "N", "-x"},
       "shell",
       {"N", "-x"},
       false,
       false,
       false,
       false,
       false,
       2000},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"binder-tool"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::string joined;
    for (const std::string& w : words) joined += w + " ";
    SCOPED_TRACE(joined);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    binder_tool::ToolInvocation inv;
    std::string error;
    ASSERT_TRUE(
        binder_tool::parseToolCommandLine(static_cast<int>(argv.size()), argv.data(), &inv, &error))
        << error;
    EXPECT_EQ(inv.command, c.command);
    EXPECT_EQ(inv.args, c.args);
    EXPECT_EQ(inv.json, c.json);
    EXPECT_EQ(inv.raw, c.raw);
    EXPECT_EQ(inv.help, c.help);
    EXPECT_EQ(inv.oneway, c.oneway);
    EXPECT_EQ(inv.listOnly, c.listOnly);
    EXPECT_EQ(inv.timeoutMs, c.timeoutMs);
  }
}

// The help and the completion words come from the same parser: every option the completion
// offers is in the help.
TEST(ToolCommandLine, CompletionOffersTheOptionsOfTheHelp) {
  const std::string help = binder_tool::toolHelp();
  std::istringstream lines(binder_tool::toolCompletionWords());
  std::string line;
  size_t options = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string scope, word;
    words >> scope;
    while (words >> word) {
      if (scope == "commands") continue;
      if (word.back() == '=') word.pop_back();
      ++options;
      EXPECT_NE(help.find(word), std::string::npos) << word;
    }
  }
  EXPECT_NE(options, 0u);
  // An option that takes a value is marked so that completion skips its value.
  EXPECT_NE(
      binder_tool::toolCompletionWords().find("call --oneway --clear-buf --flags= --no-token\n"),
      std::string::npos);
}

}  // namespace
