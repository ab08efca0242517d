// Tests of the page output buffer: every piece reaches the sink whole and in order.
#include "template/page_output.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "template/formatters.h"

namespace nimbex {
namespace {

// Keeps what the output hands over, and the size of each hand-over.
class RecordingSink final : public PageSink {
 public:
  RecordingSink() = default;
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;
  ~RecordingSink() { set_gathered(nullptr); }

  // The sink's own text goes after the gathered page text, as the response does it.
  void Write(std::string_view text) override {
    TakeGathered();
    text_ += text;
  }
  bool html_header_written() const override { return false; }

  const std::string& text() const { return text_; }
  const std::vector<size_t>& pieces() const { return pieces_; }

 private:
  void WriteGathered(std::string_view text) override {
    text_ += text;
    pieces_.push_back(text.size());
  }

  std::string text_;
  std::vector<size_t> pieces_;
};

// A text of `n` bytes that differ from their neighbours, so a byte copied to the wrong
// place shows.
std::string Numbered(size_t n, char first) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += static_cast<char>(first + i % 23);
  return text;
}

// The short copies move overlapping halves: each size from none to past the longest.
TEST(PageOutputTest, PiecesOfEverySizeArriveWhole) {
  RecordingSink sink;
  std::string expected;
  {
    PageOutput output(sink);
    for (size_t n = 0; n <= 70; ++n) {
      const std::string piece = Numbered(n, static_cast<char>('A' + n % 7));
      output.Write(piece);
      output.Write('|');
      expected += piece + '|';
    }
    EXPECT_EQ(sink.text(), "") << "small pieces wait in the buffer";
  }
  EXPECT_EQ(sink.text(), expected);
}

TEST(PageOutputTest, LeavesInLargePiecesAndKeepsOrderAroundLongTexts) {
  RecordingSink sink;
  std::string expected;
  {
    PageOutput output(sink);
    const std::string line = Numbered(100, 'a');
    for (int i = 0; i < 200; ++i) {
      output.Write(line);
      expected += line;
    }
    // Larger than the room a write may count on: it goes straight on, after the rest.
    const std::string long_text = Numbered(PageOutput::kSlack + 1, 'A');
    output.Write(long_text);
    expected += long_text;
    output.Write("tail");
    expected += "tail";
    // The sink's own writes come after the page text before them.
    sink.Write("[own]");
    expected += "[own]";
    output.Write("end");
    expected += "end";
  }
  EXPECT_EQ(sink.text(), expected);
  for (size_t i = 0; i + 1 < sink.pieces().size(); ++i) {
    EXPECT_GE(sink.pieces()[i], size_t{4}) << i;
  }
  // 20,000 bytes of lines, in pieces of about 8 KB, not a piece per line.
  EXPECT_LE(sink.pieces().size(), 8u);
}

TEST(PageOutputTest, ReservedRoomIsWrittenInPlace) {
  RecordingSink sink;
  {
    PageOutput output(sink);
    output.Write("n=");
    char* at = output.Reserve(3);
    at[0] = '4';
    at[1] = '2';
    output.Commit(at + 2);
    EXPECT_EQ(output.size(), 4u);
    output.Write(';');
  }
  EXPECT_EQ(sink.text(), "n=42;");
}

// The page writes values straight into the buffer; each must be its text, escaped as the
// string forms are.
TEST(PageOutputTest, ValuesAndEscapedTextsAsTheStringFormsHaveThem) {
  const Value values[] = {
      Value::Integer(-7),
      Value::Integer(123456789),
      Value::String("<b>&\"x\"\r\n"),
      Value::OfDate(Date{2026, 12, 25}),
      Value::OfTime(Time{9, 5, 0, 0}),
      Value::Float(1.5),
      Value(),
  };
  RecordingSink sink;
  std::string expected;
  {
    PageOutput output(sink);
    for (const Value& v : values) {
      WriteValueText(output, v);
      AppendValueText(expected, v);
      WriteHtmlEscaped(output, v.ToText());
      AppendHtmlEscaped(expected, v.ToText());
      WriteCsvEscaped(output, v.ToText());
      AppendCsvEscaped(expected, v.ToText());
    }
    const std::string long_text = std::string(PageOutput::kSlack * 2, 'x') + "<&>";
    WriteHtmlEscaped(output, long_text);
    expected += HtmlEscape(long_text);
  }
  EXPECT_EQ(sink.text(), expected);
}

}  // namespace
}  // namespace nimbex
