// Pages rendered in-process: text lines, blocks, subs, includes, statements and output.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_key.h"
#include "template/template_parser.h"
#include "template_support.h"

namespace nimbex::testing {
namespace {

using Params = std::vector<std::pair<const char*, const char*>>;

struct PageCase {
  const char* label;
  Params params;
  const char* page;
  const char* expected;
};

void RunCases(const PageCase* begin, const PageCase* end) {
  for (const PageCase* c = begin; c != end; ++c) {
    EngineHarness h;
    for (const auto& [name, value] : c->params) h.params().Append(name, Value::FromText(value));
    EXPECT_EQ(h.RenderText(c->page), c->expected) << c->label;
  }
}

TEST(TextLineTest, ReferencesAndLiteralText) {
  const PageCase cases[] = {
      {"a reference", {{"n", "3"}}, "n=$n;\n", "n=3;\n"},
      {"a trailing dot belongs to the name", {{"n", "3"}}, "n=$n.\n", "n=\n"},
      {"trailing dollar ends the name", {{"n", "3"}}, "Total: $n$items\n", "Total: 3items\n"},
      {"dollar before a digit is literal", {}, "cost $5 or $\n", "cost $5 or $\n"},
      {"unset name writes nothing", {}, "[$missing]\n", "[]\n"},
      {"names compare without case", {{"Name", "x"}}, "$NAME$\n", "x\n"},
      {"year then slash", {{"Year", "2000"}}, "$Year$/\n", "2000/\n"},
      {"indirect member after a dot needs an object", {{"a", "1"}, {"b", "2"}}, "$a.$b|\n", "|\n"},
      {"dollar after a text dot takes a plain name", {{"b", "2"}}, "x.$b.c\n", "x.2.c\n"},
      {"two backslashes join the next line", {{"a", "1"}}, "A$a\\\\\nB\n", "A1B\n"},
      {"CR LF join", {}, "A\\\\\r\nB\n", "AB\n"},
      {"one backslash stays", {}, "A\\\nB\n", "A\\\nB\n"},
      {"backslashes mid-line stay", {}, "A\\\\B\n", "A\\\\B\n"},
      {"CR LF reads as LF", {}, "a\r\nb\r\n", "a\nb\n"},
      {"last line without newline", {{"x", "7"}}, "v=$x", "v=7"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(TextLineTest, OutputForms) {
  const PageCase cases[] = {
      {"HTML escaping, ampersand too",
       {{"v", "<b>\"hi\" & bye"}},
       "$v\n",
       "&lt;b&gt;&quot;hi&quot; &amp; bye\n"},
      {"raw with underscore", {{"v", "<b>\"hi\" & bye"}}, "$_v\n", "<b>\"hi\" & bye\n"},
      {"CSV form once switched on",
       {{"v", "say \"x\"\r\nnext"}},
       "'$System.CSV = 1\n$v\n",
       "say \"\"x\"\"&#010;next\n"},
      {"CSV switched off again",
       {{"v", "<q>"}},
       "'$System.CSV = 1\n'$System.CSV = 0\n$v\n",
       "&lt;q&gt;\n"},
      {"a CR before LF is dropped in HTML", {{"v", "a\r\nb\rc"}}, "$v\n", "a\nb\rc\n"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(BlockTest, ForLoops) {
  const PageCase cases[] = {
      {"range runs from to upto", {}, "'for $i = 1 to 3\n[$i]\n'next\n", "[1]\n[2]\n[3]\n"},
      {"no descending loop", {}, "'for $i = 3 to 1\n[$i]\n'next\nend\n", "end\n"},
      {"bounds from variables", {{"n", "2"}}, "'for $i = $n to 3\n$i\n'next\n", "2\n3\n"},
      {"count fixed before the first pass",
       {},
       "'for $i = 1 to 3\n'$i = 10\n.\n'next\n",
       ".\n.\n.\n"},
      {"keywords ignore case", {}, "'FOR $i = 1 TO 2\n$i\n'NEXT\n", "1\n2\n"},
      {"for each over repeated parameters",
       {{"tag", "a"}, {"x", "0"}, {"tag", "b"}, {"TAG", "c"}},
       "'for each $t in $tag\n$t,\n'next\n",
       "a,\nb,\nc,\n"},
      {"for each: no such variable, no pass", {}, "'for each $t in $tag\nX\n'next\n.\n", ".\n"},
      {"nested loops",
       {},
       "'for $i = 1 to 2\n'for $j = 1 to 2\n$i$$j \\\\\n'next\n'next\n\n",
       "11 12 21 22 \n"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(BlockTest, IfChains) {
  const char* chain = "'if $x = 1\none\n'elif $x = 2\ntwo\n'elif $x\nother\n'else\nnone\n'endif\n";
  const PageCase cases[] = {
      {"first branch", {{"x", "1"}}, chain, "one\n"},
      {"elif", {{"x", "2"}}, chain, "two\n"},
      {"second elif", {{"x", "7"}}, chain, "other\n"},
      {"else", {}, chain, "none\n"},
      {"stray end keywords are no-ops", {}, "'endif\n'next\n'endsub\n'else\nok\n", "ok\n"},
      {"else outside if is a no-op",
       {{"x", "1"}},
       "'if $x\n'for $i = 1 to 1\n'else\nin\n'next\n'endif\n",
       "in\n"},
      {"text after end keyword ignored", {}, "'if 1\na\n'endif whatever\nb\n", "a\nb\n"},
      {"unclosed block ends silently", {}, "'if 1\na\n'for $i = 1 to 2\nb\n", "a\nb\nb\n"},
      {"a non-keyword script line is a comment", {}, "' just a note\n'\nok\n", "ok\n"},
      {"words after else are passed over", {}, "'if 0\n'else if 1\nyes\n'endif\n", "yes\n"},
      {"an elif after the else is a no-op", {}, "'if 0\n'else\na\n'elif 0\nb\n'endif\n",
       "a\nb\n"},
      {"nested chains keep their own branches",
       {{"x", "2"}},
       "'if $x = 1\n'if 1\nA\n'else\nB\n'endif\n'elif $x = 2\n'if 0\nC\n'elif 1\nD\n'endif\n"
       "'endif\n",
       "D\n"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(BlockTest, SubsAndTheirParameters) {
  const PageCase cases[] = {
      {"defined later, called before",
       {},
       "'$show 1 two\n'sub show $a $b\n<$a|$b>\n'endsub\nend\n",
       "<1|two>\nend\n"},
      {"fewer arguments remove surplus parameters",
       {{"b", "old"}},
       "'sub s $a $b\n<$a|$b>\n'endsub\n'$s 1\n",
       "<1|>\n"},
      {"empty argument removes the parameter",
       {{"a", "old"}},
       "'sub s $a\n<$a>\n'endsub\n'$s \"\"\n",
       "<>\n"},
      {"non-variable parameter token takes a position",
       {},
       "'sub s skip $b\n<$b>\n'endsub\n'$s 1 2\n",
       "<2>\n"},
      {"parameters stay set after the call", {}, "'sub s $a\n'endsub\n'$s 5\n$a\n", "5\n"},
      {"first definition wins",
       {},
       "'sub s\nfirst\n'endsub\n'sub S\nsecond\n'endsub\n'$s\n",
       "first\n"},
      {"the sub a variable names",
       {{"which", "greet"}},
       "'sub greet\nhi\n'endsub\n'$which\n",
       "hi\n"},
      {"missing sub does nothing", {}, "'$nothing 1\nok\n", "ok\n"},
      {"exit ends only the sub", {}, "'sub s\na\n'exit\nb\n'endsub\n'$s\nc\n", "a\nc\n"},
      {"interpolated argument", {{"n", "4"}}, "'sub s $a\n$a\n'endsub\n'$s x$n$y\n", "x4y\n"},
      {"a sub inside a false if is still defined",
       {},
       "'if 0\n'sub s\nyes\n'endsub\n'endif\n'$s\n",
       "yes\n"},
      {"recursion with a counter",
       {{"n", "3"}},
       "'sub down\n$n\n'if $n\n'inc $n -1\n'$down\n'endif\n'endsub\n'$down\n",
       "3\n2\n1\n0\n"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(BlockTest, ExitStopsThePage) {
  const PageCase cases[] = {
      {"exit at top level", {}, "a\n'exit\nb\n", "a\n"},
      {"exit inside a loop",
       {},
       "'for $i = 1 to 5\n$i\n'if $i = 2\n'exit\n'endif\n'next\nz\n",
       "1\n2\n"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(IncludeTest, ParsedOnceMissingSilentNestedLiteral) {
  EngineHarness h;
  h.WritePageFile("part.inc", "[part $n]\n<!--#include file=\"inner.inc\"-->\n'inc $n\n");
  h.WritePageFile("inner.inc", "INNER\n");
  h.params().Append("n", Value::Integer(1));
  std::string out = h.RenderText(
      "<!--#include file=\"part.inc\" ignored-->\n"
      "<!--#include file=\"part.inc\"-->\n"
      "<!--#include file=\"missing.inc\"-->\n"
      "<!--#include file=\"unclosed.inc\n"
      "end\n");
  EXPECT_EQ(out,
            "[part 1]\n<!--#include file=\"inner.inc\"-->\n"
            "[part 2]\n<!--#include file=\"inner.inc\"-->\nend\n");
}

TEST(IncludeTest, TheFileIsReadOnlyOncePerRendering) {
  EngineHarness h;
  h.WritePageFile("part.inc", "v1\n");
  // The second include runs the tree of the first even when the file changed between.
  h.WritePage("p",
              "<!--#include file=\"part.inc\"-->\n'$System.Touch\n"
              "<!--#include file=\"part.inc\"-->\n");
  h.host().system().method = [&h](const std::vector<Value>&) {
    h.WritePageFile("part.inc", "changed\n");
    return Value();
  };
  std::string first = h.Render("p");
  EXPECT_EQ(first, "v1\nv1\n");
  h.host().system().method = nullptr;
  EXPECT_EQ(h.Render("p"), "changed\nchanged\n") << "a new rendering reads the file again";
}

TEST(IncludeTest, ExitInsideALoopInsideAnIncludeEndsThePage) {
  EngineHarness h;
  h.WritePageFile("loop.inc", "'for $i = 1 to 3\n$i\n'exit\n'next\n");
  h.response().WriteContentType();
  h.TakeOutput();
  std::string out = h.RenderText("<html><body>\n<!--#include file=\"loop.inc\"-->\nafter\n");
  EXPECT_EQ(out, "<html><body>\n1\n" + std::string(kFooterNotice));
}

TEST(IncludeTest, SubsOfAnIncludedFileAreCallableOnceIncluded) {
  EngineHarness h;
  h.WritePageFile("subs.inc", "'sub hello\nhello\n'endsub\n");
  EXPECT_EQ(h.RenderText("'$hello\n<!--#include file=\"subs.inc\"-->\n'$hello\n"), "hello\n");
}

TEST(IncludeTest, ASubsIncludeIsReloadedInALaterRendering) {
  EngineHarness h;
  h.WritePageFile("a.inc", "A\n");
  h.WritePage("p",
              "'sub s\n<!--#include file=\"a.inc\"-->\n'endsub\n"
              "<!--#include file=\"a.inc\"-->\n'$s\n");
  EXPECT_EQ(h.Render("p"), "A\nA\n");
  // The sub stays in the process-wide table; its include shared the first page's tree.
  h.WritePage("q", "'$s\n");
  EXPECT_EQ(h.Render("q"), "A\n");
}

// What the system object writes to the response itself comes where its call stands among
// the page text, also when a call ends the page with an error key.
TEST(OutputOrderTest, TheSystemObjectsOwnWritesKeepTheirPlace) {
  EngineHarness h;
  h.host().system().method = [&h](const std::vector<Value>& args) {
    h.response().Write("[host " + (args.empty() ? std::string() : args[0].ToText()) + "]");
    return Value();
  };
  h.params().Append("t", Value::String("<t>"));
  EXPECT_EQ(h.RenderText("a $t\n'for $i = 1 to 2\n$i\\\\\n'$System.Mark $i\n'next\n"
                         "y\n'$r = $System.Mark\nz\n"),
            "a &lt;t&gt;\n1[host 1]2[host 2]y\n[host ]z\n");
  h.host().system().method = [&h](const std::vector<Value>&) -> Value {
    h.response().Write("[failing]");
    ThrowError("ErrorDummy");
  };
  EXPECT_THROW(h.RenderText("before $t\n'$System.Fail\nafter\n"), ErrorKey);
  EXPECT_EQ(h.TakeOutput(), "before &lt;t&gt;\n[failing]");
}

// Page text is gathered; the response takes it before any header, cookie or check of its
// own, so a cookie set after page text follows it, and the header that text brought in
// is seen as written.
TEST(OutputOrderTest, TheResponseTakesGatheredTextBeforeItsOwnWrites) {
  EngineHarness h;
  h.response().guard_header();
  std::vector<bool> header_seen;
  h.host().system().method = [&h, &header_seen](const std::vector<Value>& args) {
    header_seen.push_back(h.response().header_written());
    h.response().WriteCookie("C", args.empty() ? "" : args[0].ToText(), 0);
    return Value();
  };
  EXPECT_EQ(h.RenderText("'$System.Mark 1\npage\n'$System.Mark 2\nend\n"),
            "Set-Cookie: C=1; HttpOnly; SameSite=Lax\nContent-Type: text/html\n\npage\n"
            "Set-Cookie: C=2; HttpOnly; SameSite=Lax\nend\n" + std::string(kFooterNotice));
  EXPECT_EQ(header_seen, (std::vector<bool>{false, true}));
}

TEST(ParseErrorTest, MalformedLinesFailBeforeAnyOutput) {
  const char* bad[] = {
      "'for $i 1 to 3\n",
      "'for i = 1 to 3\n",
      "'for $i = 1 till 3\n",
      "'for $i = 1 to\n",
      "'for $i = \"\" to 3\n",
      "'for each x in $l\n",
      "'for each $x of $l\n",
      "'for each $x in l\n",
      "'if\n",
      "'if $a = 1 and $b = 2\n",
      "'if ( $a\n",
      "'if $a )\n",
      "'if 1\n'elif\n'endif\n",
      "'set $x $y\n",
      "'set x = $y\n",
      "'set $x = y\n",
      "'init $x = \n",
      "'init $x 1\n",
      "'options\n",
      // The same in blocks that never run: a page is parsed whole before it runs.
      "'if 0\n'elif $a = 1 and $b = 2\n'endif\n",
      "'if 1\n'elif 0\n'elif ( $a\n'else\n'endif\n",
      "'if 1\n'else\n'set $x $y\n'endif\n",
      "'if 0\n'if 1\n'elif\n'endif\n'endif\n",
      "'for $i = 1 to 0\n'set x = $y\n'next\n",
      "'sub never\n'init $x 1\n'endsub\n",
  };
  for (const char* line : bad) {
    EngineHarness h;
    std::string page = std::string("before\n") + line + "after\n";
    try {
      h.RenderText(page);
      ADD_FAILURE() << "no error for " << line;
    } catch (const ErrorKey& e) {
      EXPECT_EQ(e.key(), "ErrorScript") << line;
    }
    EXPECT_EQ(h.TakeOutput(), "") << line;
  }
}

TEST(ParseErrorTest, DeepNestingAndRecursionAreBounded) {
  EngineHarness h;
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "'if 1\n";
  EXPECT_THROW(h.RenderText(deep), ErrorKey);
  EXPECT_THROW(h.RenderText("'sub loop\n'$loop\n'endsub\n'$loop\n"), ErrorKey);
  std::string parens = "'if ";
  for (int i = 0; i < 400; ++i) parens += "( ";
  EXPECT_THROW(h.RenderText(parens + "1\n"), ErrorKey);
  // A long elif chain is not nesting.
  std::string chain = "'if 0\n";
  for (int i = 0; i < 3000; ++i) chain += "'elif 0\n";
  chain += "'else\nlast\n'endif\n";
  EXPECT_EQ(h.RenderText(chain), "last\n");
}

TEST(ParseTest, LongLinesArriveInPieces) {
  EngineHarness h;
  h.params().Append("x", Value::String("X"));
  // A script line's second piece is a text line; a reference cut at the boundary splits.
  std::string line(1021, 'a');
  std::string out = h.RenderText(line + "$x\n" + "'" + std::string(1021, ' ') + "$x\n");
  EXPECT_EQ(out, line + "$x\n" + "X\n");
}

TEST(ParseTest, TemplateLinesCutPiecesAndReadCrLfAsLf) {
  const std::string x1021(1021, 'x'), x1022(1022, 'x');
  const struct {
    const char* label;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", {}},
      {"no final LF", "a\nb", {"a\n", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a\n", "b\n"}},
      {"lone CRs stay", "a\rb\r", {"a\rb\r"}},
      {"CR CR LF", "\r\r\n", {"\r\n"}},
      {"NUL byte", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
      {"full piece, then its LF", x1022 + "\n", {x1022, "\n"}},
      {"CR LF as the last byte of a piece", x1021 + "\r\ny", {x1021 + "\n", "y"}},
      {"lone CR as the last byte of a piece", x1021 + "\ry", {x1021 + "\r", "y"}},
      {"long line", std::string(2500, 'x'), {x1022, x1022, std::string(456, 'x')}},
  };
  for (const auto& c : cases) {
    TemplateLines lines(c.text);
    std::vector<std::string> got;
    std::string line;
    while (lines.Next(&line)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.label;
  }
  std::string text = "a\r\nb";
  std::FILE* file = fmemopen(text.data(), text.size(), "rb");
  ASSERT_NE(file, nullptr);
  TemplateLines from_file(file);
  std::fclose(file);
  std::string line;
  ASSERT_TRUE(from_file.Next(&line));
  EXPECT_EQ(line, "a\n");
  ASSERT_TRUE(from_file.Next(&line));
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(from_file.Next(&line));
}

TEST(ParseTest, AStreamReadInBlocksCutsTheSameLines) {
  // Not a regular file, so it is read in blocks; the CR LF straddles the first boundary.
  std::string text = std::string(16383, 'x') + "\r\ny";
  std::FILE* file = fmemopen(text.data(), text.size(), "rb");
  ASSERT_NE(file, nullptr);
  TemplateLines lines(file);
  std::fclose(file);
  std::vector<std::string> got;
  std::string line;
  while (lines.Next(&line)) got.push_back(line);
  std::vector<std::string> expected(16, std::string(1022, 'x'));
  expected.push_back(std::string(31, 'x') + "\n");
  expected.push_back("y");
  EXPECT_EQ(got, expected);
}

TEST(ParseTest, TextAroundASubDefinitionJoinsIntoOneRun) {
  EngineHarness h;
  EXPECT_EQ(h.RenderText("a\n'sub s\nin the sub\n'endsub\nb\n$_x\nc\n"), "a\nb\n\nc\n");
  EXPECT_EQ(h.RenderText("a\n<!--#include file=\"dropped\nb\n'sub t\n'endsub\nc\n"), "a\nb\nc\n");
}

TEST(IncludeTest, AnIncludeInABranchNotTakenIsNeverParsed) {
  EngineHarness h;
  h.WritePageFile("bad.inc", "'for $i\n");
  EXPECT_EQ(h.RenderText("'if 0\n<!--#include file=\"bad.inc\"-->\n'endif\nok\n"), "ok\n");
  EXPECT_THROW(h.RenderText("'if 1\n<!--#include file=\"bad.inc\"-->\n'endif\n"), ErrorKey);
}

TEST(IncludeTest, SubsOutliveThePagesThatDefinedThem) {
  EngineHarness h;
  h.WritePage("p", "'sub s $a\nfirst $a\n'endsub\n");
  h.WritePage("q", "'sub s $a\nsecond $a\n'endsub\n'sub t\nt of q\n'endsub\n'$s 1\n");
  h.WritePage("broken", "'sub u\nu of broken\n'endsub\n'for\n");
  EXPECT_EQ(h.Render("p"), "");
  EXPECT_EQ(h.Render("q"), "first 1\n");
  EXPECT_THROW(h.Render("broken"), ErrorKey);
  // Each sub still runs after its page's tree is gone, the page that failed included.
  EXPECT_EQ(h.RenderText("'$s 2\n'$t\n'$u\n"), "first 2\nt of q\nu of broken\n");
}

TEST(FooterTest, AClosingTagInsideABlockIsNotSeen) {
  EngineHarness h;
  h.response().WriteContentType();
  h.TakeOutput();
  EXPECT_EQ(h.RenderText("<body>\n'if 1\n</body>\n'endif\n"),
            "<body>\n</body>\n" + std::string(kFooterNotice));
}

TEST(FooterTest, BodyRulesAtTopLevel) {
  EngineHarness h;
  h.response().WriteContentType();
  h.TakeOutput();
  std::string footer(kFooterNotice);
  EXPECT_EQ(h.RenderText("<html><body>\nx\n</BODY></HTML>\n"),
            "<html><body>\nx\n" + footer + "</BODY></HTML>\n");
  // After a started body, a second page skips its head up to its own body line.
  EXPECT_EQ(h.RenderText("<head>$x</head>\n'$x = 1\n<body class=e>\nerr $x\n"), "err \n" + footer);
}

TEST(FooterTest, RunsOfTextLinesAreCutAtTheSamePlaces) {
  EngineHarness h;
  h.response().WriteContentType();
  h.TakeOutput();
  std::string footer(kFooterNotice);
  EXPECT_EQ(h.RenderText("<body>\na\nb\n</body>\nc\nd\n"),
            "<body>\na\nb\n" + footer + "</body>\nc\nd\n");
  // A second page: its head lines are skipped up to the body line, not with the lines after.
  EXPECT_EQ(h.RenderText("h1\nh2\n<body>\nx\ny\n"), "x\ny\n" + footer);
  // A tag cut between the pieces of a long line is not seen, as in a page of one piece each.
  std::string cut = std::string(1019, 'a') + "<bo" + "dy>\n";
  EXPECT_EQ(h.RenderText(cut + "z\n"), footer);
}

}  // namespace
}  // namespace nimbex::testing
