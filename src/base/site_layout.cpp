// Paths under a site folder.
#include "base/site_layout.h"

#include "base/text.h"

namespace nimbex {
namespace {

std::string Join(std::string_view base, std::string_view relative) {
  std::string path;
  path.reserve(base.size() + relative.size() + 16);
  path.append(base);
  path.append(relative);
  return path;
}

}  // namespace

std::string SiteDataDirectory(std::string_view base) { return Join(base, "data/"); }

std::string SiteDataFile(std::string_view base, std::string_view file) {
  return SiteDataDirectory(base).append(file);
}

std::string SiteDatabaseFile(std::string_view base, std::string_view name) {
  return SiteDataDirectory(base).append(ToLowerAscii(name)).append(".odb");
}

std::string SiteUserDatabaseDirectory(std::string_view base, std::string_view module) {
  return SiteDataDirectory(base).append(ToLowerAscii(module)).append("/");
}

std::string SiteLoginCountDirectory(std::string_view base) {
  return SiteDataDirectory(base).append("logins/");
}

std::string SiteFileDirectory(std::string_view base) { return Join(base, "file/"); }

std::string SiteStoredFile(std::string_view base, std::string_view relative) {
  return SiteFileDirectory(base).append(relative);
}

std::string SiteBackupDirectory(std::string_view base) {
  return SiteFileDirectory(base).append("Nimbex/backup/");
}

std::string SiteBackupFile(std::string_view base, std::string_view name) {
  return SiteBackupDirectory(base).append(ToLowerAscii(name)).append(".odb");
}

std::string SiteModuleMarker(std::string_view base, std::string_view module) {
  return Join(base, "modules/").append(module);
}

std::string SitePageFile(std::string_view base, std::string_view file) {
  return Join(base, "page/").append(file);
}

}  // namespace nimbex
