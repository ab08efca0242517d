// The organisation fill: users, groups and memberships made through the administration
// helpers, committed once.
#include "tools/organisation_fill.h"

#include <string>
#include <vector>

#include "app/passwords.h"
#include "base/error_key.h"
#include "base/site_layout.h"
#include "modules/admin/user_admin.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/database_set.h"

namespace nimbex {
namespace {

bool SetText(PersistentItem* item, std::string_view name, const std::string& text) {
  return item->SetValue(name, Value::String(text));
}

}  // namespace

FillResult FillOrganisation(const std::string& site_directory, const FillOptions& options) {
  FillResult result;
  if (options.users < 0 || options.groups < 0 || (options.users > 0 && options.groups == 0)) {
    result.message = "users need at least one group";
    return result;
  }
  std::string path = SiteDatabaseFile(site_directory, kMainDatabaseName);
  Database db;
  DatabaseError error = DatabaseError::kNone;
  if (!db.Open(path, kModeReadWrite, &error)) {
    result.message = "cannot open " + path + " for writing";
    return result;
  }
  PersistentItem* users = db.GetObject("Users");
  PersistentItem* groups = db.GetObject("Groups");
  if (users == nullptr || groups == nullptr || users->As<ListInterface>() == nullptr ||
      groups->As<ListInterface>() == nullptr) {
    result.message = path + " has no Users and Groups lists (run init first)";
    return result;
  }
  try {
    std::vector<PersistentItem*> made_groups;
    made_groups.reserve(options.groups);
    for (int32_t j = 1; j <= options.groups; ++j) {
      PersistentItem* group = NewGroupOrThrow(groups);
      std::string n = std::to_string(j);
      if (!SetText(group, "Name", "Group " + n) ||
          !SetText(group, "Mail", "group" + n + "@example.org") ||
          !SetText(group, "Tel", "+44 20 7946 " + n)) {
        ThrowError("ErrorFail");
      }
      IndexNameOrThrow(groups, group, {});
      made_groups.push_back(group);
      if (j == 1) result.first_group = group->Id();
      result.last_group = group->Id();
    }
    // One slow hash serves every made-up user: they all share the one password anyway.
    const std::optional<std::string> stored =
        EnteredDigestOrThrow(options.password, options.password);
    for (int32_t i = 1; i <= options.users; ++i) {
      PersistentItem* user = NewUserOrThrow(users);
      std::string n = std::to_string(i);
      // A second fill of the same site makes the same addresses again; an address belongs
      // to one user, so a taken one gets the user's id too.
      std::string mail = "user" + n + "@example.org";
      if (MailTakenByOther(users, user, mail)) {
        mail = "user" + n + "." + std::to_string(user->Id()) + "@example.org";
      }
      if (!SetText(user, "Name", "User " + n) || !SetText(user, "Mail", mail) ||
          !SetText(user, "Tel", "+44 20 7946 " + n)) {
        ThrowError("ErrorFail");
      }
      IndexNameOrThrow(users, user, {});
      IndexMailOrThrow(users, user, {});
      if (stored && !user->SetString(kDigestProperty, *stored)) ThrowError("ErrorFail");
      PersistentItem* main_group = made_groups[i % options.groups];
      SetMainGroupOrThrow(user, main_group);
      AddMembershipOrThrow(user, main_group);
      AddMembershipOrThrow(user, made_groups[(static_cast<int64_t>(i) * 7) % options.groups]);
      if (i == 1) result.first_user = user->Id();
      result.last_user = user->Id();
    }
  } catch (const ErrorKey& e) {
    // Nothing is committed after a failure; closing drops the changes.
    result.message = "the fill failed: " + e.key();
    return result;
  }
  if (!db.Commit()) {
    result.message = "cannot commit " + path;
    return result;
  }
  db.Close();
  result.ok = true;
  result.message = "added " + std::to_string(options.groups) + " groups and " +
                   std::to_string(options.users) + " users";
  return result;
}

}  // namespace nimbex
