// Simple statements and name lookup: assignment, set, init, inc, options, view, calls,
// the composite form-field rule, object paths and the collection methods.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "template_support.h"

namespace nimbex::testing {
namespace {

class StatementTest : public ::testing::Test {
 protected:
  std::string Render(const std::string& page) { return h_.RenderText(page); }
  const Value* Scalar(const char* name) { return h_.engine().script().FindScalar(name); }

  EngineHarness h_;
};

TEST_F(StatementTest, AssignmentTypesAndRemoval) {
  EXPECT_EQ(Render("'$x = 5\n'if $x = 5\nyes\n'endif\n"), "yes\n");
  EXPECT_EQ(Render("'$x = \"5 \"\n'if $x = 5\nyes\n'endif\n"), "");
  AddParams(h_.params(), {{"a", "1"}, {"b", "2"}});
  Render("'$a =\n'$b = $missing\n");
  EXPECT_EQ(Scalar("a"), nullptr);
  EXPECT_EQ(Scalar("b"), nullptr);
  // Only the first entry of a repeated name is replaced.
  AddParams(h_.params(), {{"t", "1"}, {"t", "2"}});
  EXPECT_EQ(Render("'$t = 9\n'for each $v in $t\n$v\n'next\n"), "9\n2\n");
}

TEST_F(StatementTest, ObjectsAreBoundBySetNeverByAssignment) {
  FakeObject& user = h_.host().NewObject({InterfaceKind::kObject}, 7);
  user.Set("Name", Value::String("Ann"));
  h_.host().AddTopLevel("Login", user);
  h_.params().Append("o", Value::String("before"));
  EXPECT_EQ(Render("'$o = $Login\n[$o.Name]\n"), "[]\n");
  EXPECT_EQ(Scalar("o"), nullptr);
  EXPECT_EQ(Render("'set $o = $Login\n[$o.Name] [$o.id]\n'set $o = null\n[$o.Name]\n"),
            "[Ann] [7]\n[]\n");
}

// Object variables are found by the whole name without regard to ASCII case: names that
// differ only after their eighth byte, only in length, or in a non-ASCII byte stay apart.
TEST_F(StatementTest, ObjectVariablesAreFoundByTheWholeNameWithoutRegardToCase) {
  ScriptContext& script = h_.engine().script();
  const std::vector<std::string> names = {"e",         "E2",        "facility",
                                          "Facility1", "facility2", "FacilityGroupName",
                                          "facilitygroupnamf", "ab\xc1", "ab\xe1"};
  std::vector<PersistentItem*> objects;
  for (size_t i = 0; i < names.size(); ++i) {
    objects.push_back(Handle(&h_.host().NewObject({InterfaceKind::kObject}, 10 + i)));
    script.BindObjectVariable(names[i], objects.back());
  }
  auto upper = [](std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return text;
  };
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(script.FindObjectVariable(names[i]), objects[i]) << names[i];
    EXPECT_EQ(script.FindObjectVariable(upper(names[i])), objects[i]) << names[i];
    EXPECT_EQ(script.FindObjectVariable(ToLowerAscii(names[i])), objects[i]) << names[i];
  }
  for (const char* absent : {"", "E3", "facilit", "facility12", "facilitygroupname2", "ab\xc2"}) {
    EXPECT_EQ(script.FindObjectVariable(absent), nullptr) << absent;
  }
  script.UnbindObjectVariable("FACILITY1");
  EXPECT_EQ(script.FindObjectVariable("facility1"), nullptr);
  EXPECT_EQ(script.FindObjectVariable("facility2"), objects[4]);
  script.BindObjectVariable("FACILITYgroupNAME", objects[0]);
  EXPECT_EQ(script.FindObjectVariable("facilitygroupname"), objects[0]);
  EXPECT_EQ(script.FindObjectVariable("facilitygroupnamf"), objects[6]);
}

// The lookup keeps a small index while there are few object variables and scans beyond
// that: every variable stays found while their number grows past the index and falls back.
TEST_F(StatementTest, ManyObjectVariablesStayFoundAsTheirNumberRisesAndFalls) {
  ScriptContext& script = h_.engine().script();
  std::vector<PersistentItem*> objects;
  auto name = [](size_t i) { return "Var" + std::to_string(i); };
  auto check = [&](size_t first, size_t count) {
    for (size_t i = 0; i < objects.size(); ++i) {
      PersistentItem* want = i >= first && i < first + count ? objects[i] : nullptr;
      ASSERT_EQ(script.FindObjectVariable(ToLowerAscii(name(i))), want) << i;
    }
  };
  for (size_t i = 0; i < 50; ++i) {
    objects.push_back(Handle(&h_.host().NewObject({InterfaceKind::kObject}, 100 + i)));
    script.BindObjectVariable(name(i), objects.back());
    check(0, i + 1);
  }
  for (size_t i = 0; i < 45; ++i) {
    script.UnbindObjectVariable(name(i));
    check(i + 1, 49 - i);
  }
  script.BindObjectVariable("VAR49", objects[0]);  // rebinding keeps its place
  EXPECT_EQ(script.FindObjectVariable("var49"), objects[0]);
  EXPECT_EQ(script.FindObjectVariable("var48"), objects[48]);
}

// A path's head is looked up as "System", then the top-level names, then the object
// variables, and what it resolved to may be kept: a name that becomes a top-level name or
// stops being one, and a variable bound, moved or removed, are seen by the next lookup.
TEST_F(StatementTest, HeadsFollowTopLevelNamesAndVariablesChangingMidPage) {
  ScriptContext& script = h_.engine().script();
  FakeObject& top = h_.host().NewObject();
  top.Set("Name", Value::String("top"));
  std::vector<PersistentItem*> vars;
  for (const char* name : {"first", "row", "last"}) {
    FakeObject& var = h_.host().NewObject();
    var.Set("Name", Value::String(name));
    vars.push_back(Handle(&var));
  }
  h_.host().system().Set("Name", Value::String("system"));
  // One text for each reference, as a page's token is looked up again and again.
  const std::string row = "Row.Name";
  const std::string last = "LAST.Name";
  auto at = [&](const std::string& ref) { return script.LookupValue(ref).ToText(); };

  EXPECT_EQ(at(row), "");
  EXPECT_EQ(at(row), "");
  script.BindObjectVariable("first", vars[0]);
  script.BindObjectVariable("row", vars[1]);
  EXPECT_EQ(at(row), "row") << "a variable bound after a miss";
  script.BindObjectVariable("last", vars[2]);
  EXPECT_EQ(at(last), "last");
  h_.host().AddTopLevel("ROW", top);
  EXPECT_EQ(at(row), "top") << "a top-level name comes before a variable";
  EXPECT_EQ(at(row), "top");
  h_.host().RemoveTopLevel("row");
  EXPECT_EQ(at(row), "row");
  script.BindObjectVariable("Row", vars[0]);
  EXPECT_EQ(at(row), "first") << "a variable bound again";
  script.UnbindObjectVariable("first");
  EXPECT_EQ(at(row), "first");
  EXPECT_EQ(at(last), "last") << "a variable whose place moved";
  script.UnbindObjectVariable("row");
  EXPECT_EQ(at(row), "");
  h_.host().AddTopLevel("System", top);
  EXPECT_EQ(at("system.Name"), "system") << "\"System\" comes first";
  script.BindObjectVariable("Sys", vars[2]);
  EXPECT_EQ(at("Sys.Name"), "last");
}

TEST_F(StatementTest, SetStoresAndRemovesChildObjects) {
  FakeObject& root = h_.host().NewObject();
  FakeObject& item = h_.host().NewObject();
  FakeObject& relation = h_.host().NewObject({InterfaceKind::kList, InterfaceKind::kRelation});
  h_.host().AddTopLevel("Root", root);
  h_.host().AddTopLevel("Item", item);
  h_.host().AddTopLevel("Rel", relation);
  Render("'set $Root.Child = $Item\n'set $Root.R = $Rel\n'set $Root.$x = $Item\n");
  EXPECT_EQ(root.children.count("child"), 1u);
  EXPECT_EQ(root.children.count("r"), 0u) << "a relation collection is no child";
  EXPECT_EQ(root.children.size(), 1u);
  Render("'set $Root.Child = null\n");
  EXPECT_TRUE(root.children.empty());
}

TEST_F(StatementTest, AssignmentToStoredProperties) {
  FakeObject& item = h_.host().NewObject();
  h_.host().AddTopLevel("Item", item);
  item.Set("Gone", Value::Integer(1));
  Render("'$Item.Title = \"A title\"\n'$Item.Gone =\n'$Item.$x = 1\n'$Nothing.Title = 1\n");
  ASSERT_NE(item.Get("Title"), nullptr);
  EXPECT_EQ(item.Get("Title")->ToText(), "A title");
  EXPECT_EQ(item.Get("Gone"), nullptr);
  EXPECT_EQ(item.properties.size(), 1u);
}

TEST_F(StatementTest, InitAndInc) {
  AddParams(h_.params(), {{"n", "3"}, {"seven", "7"}, {"minus", "7"}});
  EXPECT_EQ(Render("'init $n = 1\n'init $m = 1\n$n $m\n"), "3 1\n");
  Render("'inc $seven\n'inc $minus -2\n'inc $unset\n'inc plain\n");
  EXPECT_EQ(Scalar("seven")->integer(), 8);
  EXPECT_EQ(Scalar("minus")->integer(), 5);
  EXPECT_EQ(Scalar("unset"), nullptr);
  h_.params().Append("big", Value::Integer(2147483647));
  Render("'inc $big\n");
  EXPECT_EQ(Scalar("big")->integer(), -2147483647 - 1) << "wraps like a 32-bit integer";
}

TEST_F(StatementTest, CompositeFormFields) {
  AddParams(h_.params(), {{"Start.Year", "2000"},
                          {"Start.Month", "2"},
                          {"Start.Day", "30"},
                          {"End.Year", "2000"},
                          {"End.Month", "3"},
                          {"End.Day", "13"},
                          {"End.Hour", "24"},
                          {"At.Hour", "9"},
                          {"At.Minute", "61"},
                          {"Go.x", "12"},
                          {"Go.y", "3"},
                          {"Odd.Year", "x"}});
  EXPECT_EQ(Render("'if $Start\nvalid\n'else\ninvalid\n'endif\n$Start.Year $Start\n"),
            "invalid\n2000 da.2000.2.30\n");
  EXPECT_EQ(Render("$End $End.Month\n"), "dt.2000.3.13.24.0.0 3\n");
  EXPECT_EQ(Render("'if $At\nok\n'else\nbad time\n'endif\n"), "bad time\n");
  EXPECT_EQ(Render("$Go\n"), "1\n");
  ASSERT_NE(Scalar("Go"), nullptr) << "an image button's field sets the bare name";
  EXPECT_EQ(Scalar("Go")->integer(), 1);
  EXPECT_EQ(Render("'if $Odd\nvalid\n'else\ninvalid\n'endif\n"), "invalid\n");
}

TEST_F(StatementTest, ValueFieldsOfScalarsAndSystemProperties) {
  AddParams(h_.params(), {{"d", "da.2000.3.5"}, {"n", "1234567"}, {"f", "TimeStamp"}});
  h_.host().system().Set("TimeStamp", Value::TimeStamp(951000000));
  EXPECT_EQ(Render("$d.Month00 $d.month $n.number\n"), "03 Mar 1,234,567\n");
  EXPECT_EQ(Render("$TimeStamp.Year\n'$y = $$f.Year\n$y\n"), "2000\n2000\n");
}

TEST_F(StatementTest, PropertiesOfObjects) {
  FakeObject& item = h_.host().NewObject({InterfaceKind::kObject}, 0);
  item.Set("Title", Value::String("T"));
  item.Set("_md5", Value::String("secret"));
  item.Set("id", Value::String("stored id"));
  item.Set("count", Value::String("not special here"));
  FakeObject& tags = h_.host().NewObject({InterfaceKind::kItems});
  tags.items = {Value::String("a"), Value::String("b")};
  FakeObject& empty = h_.host().NewObject({InterfaceKind::kItems});
  item.children["tags"] = &tags;
  item.children["none"] = &empty;
  h_.host().AddTopLevel("Item", item);
  AddParams(h_.params(), {{"f", "Title"}, {"g", "_md5"}, {"i", "1"}});
  EXPECT_EQ(Render("$Item.$f|$Item._md5|$Item.$g|$Item.id|$Item.COUNT\n"),
            "T|||stored id|not special here\n");
  EXPECT_EQ(Render("$Item.Tags.count $Item.Tags.isempty $Item.Tags.head $Item.Tags.$i\n"),
            "2 0 a b\n");
  EXPECT_EQ(Render("$Item.None.count $Item.None.isempty [$Item.None.head]\n"), "0 1 []\n");
}

TEST_F(StatementTest, ChildObjectsRelationsAndSelectors) {
  FakeObject& users = h_.host().NewObject({InterfaceKind::kList});
  FakeObject& ann = h_.host().NewObject({InterfaceKind::kObject}, 4);
  FakeObject& bob = h_.host().NewObject({InterfaceKind::kObject}, 9);
  ann.Set("Name", Value::String("Ann"));
  bob.Set("Name", Value::String("Bob"));
  users.members = {&ann, &bob};
  FakeObject& group = h_.host().NewObject();
  group.relations["leader"] = &bob;
  h_.host().AddTopLevel("Users", users);
  h_.host().AddTopLevel("Group", group);
  AddParams(h_.params(), {{"u", "9"}, {"r", "Leader"}});
  EXPECT_EQ(Render("$Users.$u.Name $Group.Leader.Name $Group.$r.Name [$Users.$none.Name]\n"),
            "Bob Bob Bob []\n");
  EXPECT_EQ(Render("$Users.count $Users.head\n"), "2 4\n");
  EXPECT_EQ(Render("'for each $x in $Users\n$x.Name,\\\\\n'next\n\n"), "Ann,Bob,\n");
}

TEST_F(StatementTest, ForEachOverItems) {
  FakeObject& tags = h_.host().NewObject({InterfaceKind::kItems});
  tags.items = {Value::String("<a>"), Value::Integer(2)};
  h_.host().AddTopLevel("Tags", tags);
  EXPECT_EQ(Render("'for each $t in $Tags\n[$t]\n'next\n"), "[&lt;a&gt;]\n[2]\n");
  FakeObject& plain = h_.host().NewObject();
  h_.host().AddTopLevel("Plain", plain);
  EXPECT_EQ(Render("'for each $t in $Plain\nno\n'next\nend\n"), "end\n");
}

TEST_F(StatementTest, CallsGoToTheObjectWithArgumentValues) {
  FakeObject& command = h_.host().NewObject();
  FakeObject& other = h_.host().NewObject();
  command.call_result = Value::Integer(42);
  h_.host().AddTopLevel("Cmd", command);
  h_.host().AddTopLevel("Other", other);
  h_.params().Append("n", Value::Integer(3));
  EXPECT_EQ(Render("'$Cmd.Run 1 $n $Other x$n $missing\n'$r = $Cmd.Make\n$r\n"
                   "'$s = $Cmd.Make \"two words\"\n$s\n'$Nobody.Run\n"),
            "42\n42\n");
  std::vector<std::string> expected = {"Run(1,3,<object>,x3,)", "Make()", "Make(two words)"};
  EXPECT_EQ(command.calls, expected);
}

TEST_F(StatementTest, CollectionMethodsOnItems) {
  FakeObject& items = h_.host().NewObject({InterfaceKind::kItems});
  h_.host().AddTopLevel("L", items);
  h_.params().Append("text", Value::String("a\r\n\nb\nc"));
  EXPECT_EQ(Render("'$L.Set $text\n'$L.Add d\n'$L.Add \"\"\n'$L.Remove 1\n"
                   "'$L.RemoveValue c\n'$has = $L.Contains d\n$L.count $has\n"),
            "2 1\n");
  ASSERT_EQ(items.items.size(), 2u);
  EXPECT_EQ(items.items[0].ToText(), "a");
  EXPECT_EQ(items.items[1].ToText(), "d");
  Render("'$L.Other 1\n'$L.RemoveAll\n");
  EXPECT_TRUE(items.items.empty());
  EXPECT_EQ(items.calls, std::vector<std::string>{"Other(1)"}) << "unknown names go to the object";
}

TEST_F(StatementTest, CollectionMethodsOnListsMapsAndRecords) {
  FakeObject& list = h_.host().NewObject({InterfaceKind::kList});
  FakeObject& a = h_.host().NewObject({InterfaceKind::kObject}, 1);
  FakeObject& b = h_.host().NewObject({InterfaceKind::kObject}, 2);
  FakeObject& system_like = h_.host().NewObject({InterfaceKind::kObject});
  system_like.kinds.erase(InterfaceKind::kPersistent);
  h_.host().AddTopLevel("List", list);
  h_.host().AddTopLevel("A", a);
  h_.host().AddTopLevel("B", b);
  h_.host().AddTopLevel("NotStored", system_like);
  Render(
      "'$List.Add $A\n'$List.AddHead $B\n'$List.Add $NotStored\n'$List.OrderDown 2\n"
      "'set $h = $List.GetHead\n");
  ASSERT_EQ(list.members.size(), 2u);
  EXPECT_EQ(list.members[0], &a);
  EXPECT_EQ(Render("$h.id $List.Contains\n'$c = $List.Contains 2\n$c\n"), "1 \n1\n");
  Render("'$List.Remove 1\n");
  EXPECT_EQ(list.members, std::vector<FakeObject*>{&b});

  FakeObject& map = h_.host().NewObject({InterfaceKind::kMap});
  h_.host().AddTopLevel("Map", map);
  Render("'$Map.Put 5 $A\n'$Map.Put 6 $B\n'$Map.Rehash 5 1 7\n'$Map.Remove 6 2\n'$Map.Foo 1 2\n");
  ASSERT_EQ(map.entries.size(), 1u);
  EXPECT_EQ(map.entries[0].first.AsInteger(), 7);
  EXPECT_TRUE(map.calls.empty()) << "two-argument names on a map never reach the object";
  h_.params().Append("k", Value::Integer(1));
  EXPECT_EQ(Render("$Map.$k.id\n"), "1\n");
  Render("'$Map.Remove 1\n");
  EXPECT_TRUE(map.entries.empty());

  FakeObject& record = h_.host().NewObject({InterfaceKind::kObject, InterfaceKind::kRecord});
  h_.host().AddTopLevel("Rec", record);
  Render("'$Rec.Put 3 three\n'$Rec.Put 4 four\n'$Rec.Remove 4\n");
  ASSERT_EQ(record.fields.size(), 1u);
  h_.params().Append("three", Value::Integer(3));
  EXPECT_EQ(Render("$Rec.$three\n"), "three\n");
}

TEST_F(StatementTest, NumericOptions) {
  h_.params().Append("m", Value::Integer(3));
  std::string months = Render("'options $m in 1 to 12 unit _Month\n");
  EXPECT_EQ(months.substr(0, 60), "<option value=1>Jan\n<option value=2>Feb\n<option value=3 sele");
  EXPECT_NE(months.find("<option value=3 selected>Mar\n"), std::string::npos);
  EXPECT_NE(months.find("<option value=12>Dec\n"), std::string::npos);

  std::string hours = Render("'options $h in -1 to 23 unit _Hour12\n");
  std::string expected;
  for (int v = 0; v <= 23; ++v) {
    if (v == 8) expected += "<option value=\"\" selected>--\n";
    expected += "<option value=" + std::to_string(v) + ">" + std::to_string(v <= 12 ? v : v - 12) +
                (v < 12 ? " AM" : " PM") + "\n";
  }
  expected += "<option>\n<option>\n<option>\n";
  EXPECT_EQ(hours, expected);

  // A short 12-hour list is filled up to 28 rows.
  std::string filled = "<option value=1>1 AM\n";
  for (int i = 0; i < 15; ++i) filled += "<option>\n";
  EXPECT_EQ(Render("'options $m in 1 to 12 unit _Hour12 step 20\n"), filled);
  EXPECT_EQ(Render("'options $m in 8 to 12 unit _00 step 2\n"),
            "<option value=8>08\n<option value=10>10\n<option value=12>12\n");
  EXPECT_EQ(Render("'options $m in 2 to 4 xx \"<min>\"\n"),
            "<option value=2>2&lt;min&gt;\n<option value=3 selected>3&lt;min&gt;\n"
            "<option value=4>4&lt;min&gt;\n");
  EXPECT_EQ(Render("'options $m on 1 to 2\n'options $m in 1 till 2\n"), "");
}

TEST_F(StatementTest, ListOptions) {
  FakeObject& kinds = h_.host().NewObject({InterfaceKind::kItems});
  kinds.items = {Value::String("A&B"), Value::String("<b>"), Value::String("a&b")};
  FakeObject& users = h_.host().NewObject({InterfaceKind::kList});
  FakeObject& ann = h_.host().NewObject({InterfaceKind::kObject}, 4);
  ann.Set("Name", Value::String("Ann \"A\""));
  users.members = {&ann};
  h_.host().AddTopLevel("Kinds", kinds);
  h_.host().AddTopLevel("Users", users);
  AddParams(h_.params(), {{"k", "A&B"}, {"u", "4"}});
  EXPECT_EQ(Render("'options $Kinds\n"), "<option>A&amp;B\n<option>&lt;b&gt;\n<option>a&amp;b\n");
  EXPECT_EQ(Render("'options $k in $Kinds\n"),
            "<option selected>A&amp;B\n<option>&lt;b&gt;\n<option>a&amp;b\n");
  EXPECT_EQ(Render("'options $u in $Users\n'options $Users\n"),
            "<option value=4 selected>Ann &quot;A&quot;\n<option value=4>Ann &quot;A&quot;\n");
  EXPECT_EQ(Render("'options Kinds\n'options $k at $Kinds\n'options $k in $Nothing\n"), "");
}

TEST_F(StatementTest, ViewWritesLinkedLines) {
  h_.params().Append("t", Value::String("see http://example.org/x y\n<b>"));
  EXPECT_EQ(Render("'view $t\n'view t\n"),
            "see <a href=\"http://example.org/x\">http://example.org/x</a> y<br>\n&lt;b&gt;<br>\n");
}

}  // namespace
}  // namespace nimbex::testing
