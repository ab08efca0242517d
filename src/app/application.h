// The application object that runs one CGI request through its phases.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/request.h"
#include "app/response.h"
#include "app/system_object.h"
#include "template/template_engine.h"

namespace nimbex {

// How the request asked for the databases to be opened; applied when they are opened.
struct DatabaseOpenModes {
  bool backup = false;  // read-only, never committed
  RequestedMode main = RequestedMode::kDefault;
  // The per-user module whose database `rw` asked to open read-write; empty for none.
  std::string_view read_write_module;

  // The mode asked for the module's database.
  RequestedMode module(std::string_view name) const;
};

// The generic CGI layer: request decoding, page rendering, error page, headers.
class CgiApplication {
 public:
  // REQUIRES: all three outlive the application.
  CgiApplication(const CgiEnvironment& env, std::FILE* in, std::FILE* out);
  virtual ~CgiApplication() = default;
  CgiApplication(const CgiApplication&) = delete;
  CgiApplication& operator=(const CgiApplication&) = delete;

  // Runs the whole request; returns the process exit status.
  int Run(int argc, char** argv);

  const std::string& base_directory() const { return base_directory_; }
  Request& request() { return request_; }
  Response& response() { return response_; }
  TemplateEngine& engine() { return engine_; }
  const std::string& page_name() const { return page_name_; }
  void set_redirect_target(std::string target) { redirect_target_ = std::move(target); }

 protected:
  // Phases, in the order Run calls them; an override first calls the layer beneath.
  // Called once the base directory is known, before the request is decoded.
  virtual void Bind() {}
  virtual void DecodeRequest();
  virtual void DecodeQueryString();
  virtual void EstablishLogin() {}
  virtual void CommitDatabases() {}
  virtual void CloseDatabases() {}
  // After the response is flushed; gives the process exit status.
  virtual int Finish() { return 0; }

  const CgiEnvironment& env() const { return env_; }

 private:
  void RenderPageOrFallback();
  void RenderErrorPage(const std::string& key);

  const CgiEnvironment& env_;
  std::FILE* in_;
  Request request_;
  Response response_;
  TemplateEngine engine_;
  std::string base_directory_;
  std::string page_name_;
  std::string redirect_target_;
};

// Adds the default `Date` parameter, the `backup` switch, the system object with its
// databases, and login.
class AdminApplication : public CgiApplication {
 public:
  using CgiApplication::CgiApplication;
  const DatabaseOpenModes& open_modes() const { return open_modes_; }
  // REQUIRES: Run has started (the system object is made once the base is known).
  SystemObject& system() { return *system_; }

 protected:
  void Bind() override;
  void DecodeRequest() override;
  void EstablishLogin() override;
  void CommitDatabases() override;
  void CloseDatabases() override;

  DatabaseOpenModes open_modes_;

 private:
  std::unique_ptr<SystemObject> system_;
};

// Adds the database open-mode parameters `r` and `rw`.
class NimbexApplication : public AdminApplication {
 public:
  using AdminApplication::AdminApplication;

 protected:
  void DecodeRequest() override;
};

// The one application of this process, bound to the process environment and stdio.
NimbexApplication& TheApplication();

// Removes the request parameters that would shadow the system's own names in scripts
// (SystemObject::IsSystemName): no request can change what a page reads as the request
// method, the login or the administrator state.
void DropSystemNames(ParameterList& parameters);
// Environment repair for a server that started the program with a reduced environment.
void FixUpEnvironment();
// The program's directory from its own path, always ending with a separator.
std::string BaseDirectoryFromArgument(std::string_view argument, std::string_view cwd);
// The error key that a caught failure maps to. Call only inside a catch block.
std::string ErrorKeyOfCurrentException();

}  // namespace nimbex
