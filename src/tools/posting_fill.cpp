// The posting fill: boards, forums and their articles made through the module commands.
#include "tools/posting_fill.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/request.h"
#include "app/response.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "odb/collection_interfaces.h"
#include "odb/object.h"
#include "template/template_engine.h"

namespace nimbex {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// One in-process POST to the site that runs many commands and commits once.
class FillRequest {
 public:
  FillRequest(const std::string& base, std::FILE* sink)
      : response_(sink, env_), engine_(response_) {
    request_.is_post = true;
    engine_.set_variables(request_.parameters);
    system_ = std::make_unique<SystemObject>(
        SystemBinding{base, request_, response_, env_, engine_.script(), [](std::string) {}});
    engine_.set_host(system_->script_host());
    system_->databases().set_is_post(true);
    system_->EstablishLogin();
  }

  // Sets the request field (the first of its name) to the value read from `text`.
  void Set(std::string_view name, std::string_view text) {
    Value value = Value::FromText(text);
    if (Parameter* p = request_.parameters.Find(name)) {
      p->value = value;
    } else {
      request_.parameters.Append(std::string(name), value);
    }
  }
  int32_t Run(std::string_view set, std::string_view command) {
    return system_->RunCommand(set, command).AsInteger();
  }
  void Commit() { system_->Commit(); }
  // The id of the session opened last in the forum.
  int32_t NewestSession(int32_t forum_id) {
    PersistentItem* forums = system_->FindTopLevel("Forum")->GetObject("Forums");
    Object* forum = forums->As<ListInterface>()->Get(forum_id)->As<Object>();
    return forum->GetRelation("Sessions")->As<ListInterface>()->GetTail()->Id();
  }

 private:
  MapEnvironment env_;
  Request request_;
  Response response_;
  TemplateEngine engine_;
  std::unique_ptr<SystemObject> system_;
};

int32_t AddPlace(FillRequest& r, std::string_view set, std::string_view command,
                 const std::string& name, int32_t group) {
  r.Set("Name", name);
  r.Set("Private", group != 0 ? "1" : "0");
  r.Set("GID", std::to_string(group));
  return r.Run(set, command);
}

void GuestPost(FillRequest& r, int32_t n) {
  r.Set("Guest", "1");
  r.Set("Name", "Guest " + std::to_string(n));
  r.Set("Subject", "Article " + std::to_string(n));
  r.Set("Contents", "The text of article " + std::to_string(n) + ".\nA second line.");
}

}  // namespace

PostingFillResult FillPostings(const std::string& site_directory,
                               const PostingFillOptions& options) {
  PostingFillResult result;
  std::unique_ptr<std::FILE, FileCloser> sink(std::fopen("/dev/null", "w"));
  if (!sink) {
    result.message = "cannot open /dev/null";
    return result;
  }
  try {
    FillRequest r(site_directory, sink.get());
    result.board = AddPlace(r, "Bulletin", "BoardAdd", "Board 1", 0);
    r.Set("BID", std::to_string(result.board));
    for (int32_t i = 1; i <= options.articles; ++i) {
      GuestPost(r, i);
      result.article = r.Run("Bulletin", "Post");
    }
    if (options.private_group != 0) {
      // Guests cannot post into a group's board: it is closed after the posts.
      int32_t board = AddPlace(r, "Bulletin", "BoardAdd", "Board 2", 0);
      r.Set("BID", std::to_string(board));
      for (int32_t i = 1; i <= 10; ++i) {
        GuestPost(r, i);
        r.Run("Bulletin", "Post");
      }
      r.Set("ID", std::to_string(board));
      AddPlace(r, "Bulletin", "BoardModify", "Board 2", options.private_group);
    }

    result.forum = AddPlace(r, "Forum", "ForumAdd", "Forum 1", 0);
    r.Set("FID", std::to_string(result.forum));
    int32_t sessions = options.sessions > 0 ? options.sessions : 1;
    std::vector<int32_t> session_ids;
    for (int32_t i = 0; i < 2 * options.articles; ++i) {
      GuestPost(r, i + 1);
      // The first `sessions` articles open the sessions, the rest reply round the list.
      bool opens = i < sessions;
      r.Set("SID", opens ? "0" : std::to_string(session_ids[i % sessions]));
      r.Run("Forum", "Post");
      if (opens) session_ids.push_back(r.NewestSession(result.forum));
    }
    result.session = session_ids.empty() ? 0 : session_ids.back();
    if (options.private_group != 0) {
      int32_t forum = AddPlace(r, "Forum", "ForumAdd", "Forum 2", 0);
      r.Set("FID", std::to_string(forum));
      r.Set("SID", "0");
      for (int32_t i = 1; i <= 10; ++i) {
        GuestPost(r, i);
        r.Run("Forum", "Post");
      }
      r.Set("ID", std::to_string(forum));
      AddPlace(r, "Forum", "ForumModify", "Forum 2", options.private_group);
    }
    r.Commit();
    result.ok = true;
    result.message = "posted " + std::to_string(options.articles) + " articles and " +
                     std::to_string(2 * options.articles) + " forum articles in " +
                     std::to_string(sessions) + " sessions";
  } catch (const ErrorKey& e) {
    result.message = "the fill stopped with " + e.key();
    return result;
  }
  return result;
}

}  // namespace nimbex
