// The run cycle of one request: decode, log in, render, commit, close, redirect.
#include "app/application.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ios>
#include <new>

#include "app/module_table.h"
#include "base/error_key.h"
#include "base/site_layout.h"
#include "base/text.h"
#include "platform/platform.h"
#include "template/formatters.h"

namespace nimbex {
namespace {

constexpr std::string_view kTemplateNotFoundPage =
    "<html><body>\n<font size=+1><b>Template File not found.</b></font>\n</body></html>\n";

constexpr std::string_view kCrossSitePage =
    "<html><body>\n<p>This form was sent from another site and was refused.</p>\n"
    "</body></html>\n";

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace

void DropSystemNames(ParameterList& parameters) {
  const bool any =
      std::any_of(parameters.entries().begin(), parameters.entries().end(),
                  [](const Parameter& p) { return SystemObject::IsSystemName(p.name); });
  if (!any) return;
  ParameterList kept;
  for (const Parameter& p : parameters.entries()) {
    if (!SystemObject::IsSystemName(p.name)) kept.Append(p.name, p.value);
  }
  parameters = std::move(kept);
}

void FixUpEnvironment() {
  std::string drive = GetEnv("SystemDrive");
  std::string root = GetEnv("SystemRoot");
  if (!root.empty()) {
    if (drive.empty()) {
      size_t colon = root.find(':');
      if (colon != std::string::npos) SetEnv("SystemDrive", root.substr(0, colon + 1));
    }
    return;
  }
  std::optional<std::string> windows = platform::WindowsDirectory();
  if (!windows) return;
  size_t colon = windows->find(':');
  if (colon == std::string::npos) return;
  SetEnv("SystemDrive", windows->substr(0, colon + 1));
  SetEnv("SystemRoot", *windows);
}

std::string BaseDirectoryFromArgument(std::string_view argument, std::string_view cwd) {
  std::string base;
  bool absolute = !argument.empty() && (argument[0] == '/' || argument[0] == '\\');
  bool drive_path =
      argument.size() >= 4 && argument[1] == ':' && argument[2] == '\\' &&
      ((argument[0] >= 'A' && argument[0] <= 'Z') || (argument[0] >= 'a' && argument[0] <= 'z'));
  if (!absolute && !drive_path) {
    base = cwd;
    if (base.empty() || (base.back() != '/' && base.back() != '\\')) base += '/';
  }
  size_t slash = argument.rfind('/');
  size_t backslash = argument.rfind('\\');
  size_t last = std::string_view::npos;
  if (slash != std::string_view::npos) last = slash;
  if (backslash != std::string_view::npos && (last == std::string_view::npos || backslash > last))
    last = backslash;
  if (last != std::string_view::npos) base += argument.substr(0, last + 1);
  return base;
}

std::string ErrorKeyOfCurrentException() {
  try {
    throw;
  } catch (const ErrorKey& e) {
    return e.key();
  } catch (const std::bad_alloc&) {
    return "ErrorMemory";
  } catch (const std::filesystem::filesystem_error&) {
    return "ErrorFile";
  } catch (const std::ios_base::failure&) {
    return "ErrorFile";
  } catch (const std::exception&) {
    return "ErrorFail";
  } catch (...) {
    return "ErrorFail";
  }
}

CgiApplication::CgiApplication(const CgiEnvironment& env, std::FILE* in, std::FILE* out)
    : env_(env), in_(in), response_(out, env), engine_(response_) {
  engine_.set_variables(request_.parameters);  // scripts share the parameter list
  response_.guard_header();
}

int CgiApplication::Run(int argc, char** argv) {
  FixUpEnvironment();
  base_directory_ =
      BaseDirectoryFromArgument(argc > 0 && argv[0] ? argv[0] : "", platform::CurrentDirectory());
  engine_.set_base_directory(base_directory_);
  Bind();

  // Another site's form must not act with this browser's cookies: refused before the
  // request is decoded or anything runs.
  if (IsCrossSitePost(env_)) {
    response_.WriteHeaderLine("Status", "403 Forbidden");
    response_.WriteContentType();
    response_.Write(kCrossSitePage);
    response_.Flush();
    return 0;
  }

  // A request that cannot be decoded ends without any response.
  request_.limits = ReadRequestLimits(SiteDataFile(base_directory_, "settings"));
  try {
    DecodeRequest();
  } catch (...) {
    return 1;
  }

  try {
    if (request_.too_large) ThrowError("ErrorRequestSize");
    EstablishLogin();
    if (!request_.is_post) {
      if (!request_.parameters.Contains("contenttype")) response_.WriteContentType();
    } else if (request_.uploads.empty_file_seen) {
      ThrowError("ErrorFileNotFound");
    }
    if (const Parameter* page = request_.parameters.Find("page");
        page != nullptr && page->value.is_string()) {
      page_name_ = std::string(page->value.string_view());
    }
    RenderPageOrFallback();
    CommitDatabases();
  } catch (...) {
    RenderErrorPage(ErrorKeyOfCurrentException());
  }

  try {
    CloseDatabases();
  } catch (...) {
    // Closing never commits; there is nothing left to report to.
  }
  if (request_.is_post && !response_.header_written()) response_.WriteRedirect(redirect_target_);
  response_.Flush();
  return Finish();
}

void CgiApplication::DecodeRequest() {
  DecodeQueryString();
  DecodeBody(env_, in_, request_);
}

void CgiApplication::DecodeQueryString() { nimbex::DecodeQueryString(env_, request_); }

void CgiApplication::RenderPageOrFallback() {
  if (engine_.RenderPage(page_name_)) return;
  response_.WriteContentType();
  response_.Write(kTemplateNotFoundPage);
}

void CgiApplication::RenderErrorPage(const std::string& key) {
  try {
    response_.WriteContentType();
    bool continues_page = engine_.body_started();
    if (continues_page) response_.Write("><hr>\n");
    if (engine_.RenderPage(key)) return;
    if (!continues_page) response_.Write("<html><body>\n");
    // Error keys are plain ASCII; escaping keeps a key built by a script from forming markup.
    std::string shown;
    AppendMarkupEscaped(shown, key);
    response_.Write(shown);
    response_.Write("</body></html>\n");
  } catch (...) {
    // A failing error page writes nothing further.
  }
}

RequestedMode DatabaseOpenModes::module(std::string_view name) const {
  return !read_write_module.empty() && EqualsNoCase(read_write_module, name)
             ? RequestedMode::kReadWrite
             : RequestedMode::kDefault;
}

void AdminApplication::Bind() {
  system_ = std::make_unique<SystemObject>(
      SystemBinding{base_directory(), request(), response(), env(), engine().script(),
                    [this](std::string target) { set_redirect_target(std::move(target)); }});
  engine().set_host(system_->script_host());
}

void AdminApplication::DecodeRequest() {
  CgiApplication::DecodeRequest();
  DropSystemNames(request().parameters);
  ParameterList& params = request().parameters;
  if (!params.Contains("Date")) params.Append("Date", Value::OfDate(Today()));
  if (params.Contains("backup")) open_modes_.backup = true;
}

void AdminApplication::EstablishLogin() {
  DatabaseSet& databases = system_->databases();
  databases.set_is_post(request().is_post);
  // A GET or HEAD only reads: whatever a link asks for, nothing it runs is committed.
  databases.set_read_only(open_modes_.backup || !request().is_post);
  databases.set_main_mode(open_modes_.main);
  if (!open_modes_.read_write_module.empty()) {
    databases.SetModuleMode(open_modes_.read_write_module, RequestedMode::kReadWrite);
  }
  system_->EstablishLogin();
}

void AdminApplication::CommitDatabases() { system_->Commit(); }

void AdminApplication::CloseDatabases() { system_->CloseAll(); }

void NimbexApplication::DecodeRequest() {
  AdminApplication::DecodeRequest();
  if (!request().is_post) return;  // the open modes only matter to a request that may write
  ParameterList& params = request().parameters;
  if (const Parameter* r = params.Find("r"); r != nullptr && r->value.AsInteger() != 0) {
    open_modes_.main = RequestedMode::kReadOnly;
  }
  if (const Parameter* rw = params.Find("rw"); rw != nullptr) {
    // `rw` may name a per-user module (its database opens read-write) or ask for the
    // main database.
    const ModuleDescriptor* module =
        rw->value.is_string() ? FindModule(rw->value.string_view()) : nullptr;
    if (module != nullptr && module->data == ModuleData::kPerUserDatabase) {
      open_modes_.read_write_module = module->name;
    } else if (rw->value.AsInteger() != 0) {
      open_modes_.main = RequestedMode::kReadWrite;
    }
  }
}

NimbexApplication& TheApplication() {
  // The whole page is written at exit or when the buffer fills; a large buffer means
  // few write calls.
  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  static ProcessEnvironment env;
  static NimbexApplication app(env, stdin, stdout);
  return app;
}

}  // namespace nimbex
