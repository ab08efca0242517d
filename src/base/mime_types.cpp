// The extension table behind ClassifyFileName.
#include "base/mime_types.h"

#include "base/text.h"

namespace nimbex {
namespace {

struct Extension {
  std::string_view extension;
  std::string_view sub_type;
};

struct MajorType {
  std::string_view type;
  std::initializer_list<Extension> extensions;
};

// Searched in this order; within a major type, in the order listed.
// Kept packed by hand: one entry per line would make the table several screens long.
// clang-format off
const MajorType kTable[] = {
    {"text",
     {{"txt", "plain"}, {"html", "html"}, {"htm", "html"}, {"xml", "xml"}, {"rtx", "richtext"},
      {"sgml", "x-sgml"}, {"sgm", "x-sgml"}, {"css", "css"}, {"vcf", "v-vcard"}}},
    {"application",
     {{"doc", "msword"},         {"dot", "msword"},           {"xls", "vnd.ms-excel"},
      {"ppt", "vnd.ms-powerpoint"}, {"pps", "vnd.ms-powerpoint"}, {"pot", "vnd.ms-powerpoint"},
      {"mdb", "msaccess"},       {"pdf", "pdf"},              {"jtd", "x-js-taro"},
      {"rtf", "rtf"},            {"exe", "x-msdownload"},     {"zip", "x-zip-compressed"},
      {"gz", "x-gzip"},          {"z", "x-compress"},         {"tgz", "x-compressed"},
      {"tar", "x-tar"},          {"gtar", "x-gtar"},          {"sit", "x-stuffit"},
      {"ai", "postscript"},      {"eps", "postscript"},       {"ps", "postscript"},
      {"cdf", "x-netcdf"},       {"nc", "x-netcdf"},          {"fif", "fractals"},
      {"hqx", "mac-binhex40"},   {"cpt", "mac-compactpro"},   {"pl", "x-perl"},
      {"js", "x-javascript"},    {"tex", "x-tex"},            {"latex", "x-latex"},
      {"dvi", "x-dvi"},          {"man", "x-troff-man"}}},
    {"image",
     {{"gif", "gif"}, {"jpeg", "jpeg"}, {"jpg", "jpeg"}, {"jpe", "jpeg"}, {"tiff", "tiff"},
      {"tif", "tiff"}, {"bmp", "bmp"}, {"xbm", "x-xbitmap"}, {"xpm", "x-xpixmap"},
      {"art", "x-jg"}}},
    {"audio",
     {{"au", "basic"}, {"snd", "basic"}, {"mid", "mid"}, {"midi", "mid"}, {"rmi", "mid"},
      {"aif", "x-aiff"}, {"aifc", "x-aiff"}, {"aiff", "x-aiff"}, {"ra", "x-pn-realaudio"},
      {"ram", "x-pn-realaudio"}, {"wav", "x-wav"}}},
    {"video",
     {{"mpeg", "mpeg"}, {"mpg", "mpeg"}, {"mpe", "mpeg"}, {"mpa", "mpeg"}, {"mp2", "mpeg"},
      {"m1v", "mpeg"}, {"qt", "quicktime"}, {"mov", "quicktime"}, {"avi", "avi"},
      {"vdo", "vdo"}, {"movie", "x-sgi-movie"}}},
};
// clang-format on

}  // namespace

MimeType ClassifyFileName(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = file_name.substr(dot + 1);
  for (const MajorType& major : kTable) {
    for (const Extension& e : major.extensions) {
      if (EqualsNoCase(e.extension, ext)) return {major.type, e.sub_type};
    }
  }
  return {};
}

}  // namespace nimbex
