// The texts a stored mail derives from its headers and parts: the "Date" conversion, the
// split of "From", the reply and forward forms, the content classes and the readable text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail/message_part.h"

namespace nimbex::webmail {

// The time stamp a "Date" header names: "[Day, ]D Mon YY[YY] HH:MM[:SS] [+-HHMM]". Without
// a zone the fields are local time. Nothing when a field is missing or out of range, or
// the year lies outside 1970-2038 (two-digit years: 70-99 are 19yy, 0-38 are 20yy).
std::optional<int32_t> ConvertMailDate(std::string_view header);

// "From" split into display name and bare address.
struct NameAndAddress {
  std::string name;
  std::string address;
};
NameAndAddress SplitFrom(std::string_view from);

// `list` (addresses joined by ",") without the element that holds `address`; the list
// unchanged when `address` is empty or not found.
std::string RemoveAddress(std::string_view list, std::string_view address);

// `subject` when it already begins with `prefix` (any letter case), else prefix + subject.
std::string PrefixedSubject(std::string_view subject, std::string_view prefix);

// Every line of `text` with "> " in front.
std::string QuotedLines(std::string_view text);

// The content classes of a message or part, in the order they are matched.
enum ContentClass : int {
  kTextPlain = 0,
  kTextHtml = 1,
  kMultipartAlternative = 2,
  kMultipart = 3,
  kApplication = 4,
  kImageGif = 5,
  kImageJpeg = 6,
  kOther = 7,
};
inline constexpr std::string_view kContentClassNames[] = {
    "text/plain", "text/html", "multipart/alternative", "multipart", "application", "image/gif",
    "image/jpeg", "other"};

// What a "Content-Type" value says (an absent header reads as "text/plain").
struct ContentKind {
  std::string full;       // the whole value
  std::string mime_type;  // before ";", trimmed
  std::string main_type;  // before "/"
  std::string sub_type;   // after "/"
  ContentClass content_class = kTextPlain;
};
ContentKind ClassifyContent(std::optional<std::string_view> content_type);
ContentKind ClassifyPart(const mail::MessagePart& part);

// The first class whose name occurs in `text` (any case), or nothing.
std::optional<ContentClass> ClassNamedIn(std::string_view text);

// The name of a part: "name=" of "Content-Type", else "filename=" of
// "Content-Disposition", decoded; spaces, path separators, quotes and control bytes
// become "_". Empty when the part has neither.
std::string PartName(const mail::MessagePart& part);

// The decoded body of the first part of class `wanted` found by descending into every
// sub-part of a "multipart/alternative" and into the first sub-part of any other
// "multipart"; empty when there is none. `part` is split as needed.
std::string FindText(mail::MessagePart& part, ContentClass wanted);

// The first bytes of `text`: at least `min_bytes`, never ending inside a Shift_JIS
// double-byte character.
std::string_view HeadOfText(std::string_view text, size_t min_bytes);

}  // namespace nimbex::webmail
