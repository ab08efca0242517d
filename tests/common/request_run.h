// One request run in-process: parameters, uploads and a cookie around a system object, so a
// test can call module commands and commit as the program would.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/request.h"
#include "app/response.h"
#include "app/system_object.h"
#include "common/captured_output.h"
#include "template/template_engine.h"

namespace nimbex::testing {

using Params = std::vector<std::pair<std::string, std::string>>;

struct Upload {
  std::string field;
  std::string file_name;
  std::string content_type;
  std::string bytes;
};

// A POST to the site at `base`: parameters typed as the request decoder types them.
class RequestRun {
 public:
  RequestRun(const std::string& base, const Params& params, const std::vector<Upload>& uploads = {},
             const std::string& cookie = "") {
    if (!cookie.empty()) env_.Set("HTTP_COOKIE", cookie);
    for (const auto& [name, value] : params) {
      // Passwords stay text, as the request decoder keeps them.
      bool text = name == "Password" || name == "Retype";
      request_.parameters.Append(name, text ? Value::String(value) : Value::FromText(value));
    }
    for (const Upload& u : uploads) {
      int64_t start = static_cast<int64_t>(request_.uploads.body.size());
      request_.uploads.body += u.bytes;
      UploadedFile file;
      file.field_name = u.field;
      file.file_name = Value::String(u.file_name);
      file.content_type = u.content_type;
      file.data_start = start;
      file.data_end = start + static_cast<int64_t>(u.bytes.size()) - 1;
      request_.uploads.files.push_back(file);
    }
    request_.is_post = true;
    engine_.set_base_directory(base);
    engine_.set_variables(request_.parameters);
    system_ = std::make_unique<SystemObject>(
        SystemBinding{base, request_, response_, env_, engine_.script(), [](std::string) {}});
    engine_.set_host(system_->script_host());
    system_->databases().set_is_post(true);
    system_->EstablishLogin();
  }
  SystemObject& system() { return *system_; }
  std::string Output() { return out_.text(); }
  // Renders page/<name>.html of the site; what the request wrote so far.
  std::string Render(const std::string& name) {
    engine_.RenderPage(name);
    return out_.text();
  }

 private:
  CapturedOutput out_;
  MapEnvironment env_;
  Request request_;
  Response response_{out_.file(), env_};
  TemplateEngine engine_{response_};
  std::unique_ptr<SystemObject> system_;
};

// The "Login=..." cookie of a user logged in with the login form.
inline std::string LoginCookie(const std::string& base, int32_t user_id,
                               const std::string& password) {
  RequestRun run(base, {{"_System", "Login"},
                        {"_Login", "1"},
                        {"_ID", std::to_string(user_id)},
                        {"Password", password}});
  std::string out = run.Output();
  size_t at = out.find("Login=");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find(';', at) - at);
}

}  // namespace nimbex::testing
