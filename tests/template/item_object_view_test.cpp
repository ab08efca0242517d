// Scripts over real stored objects: properties, hidden names, records and assignment.
#include "template/item_object_view.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "odb/items.h"
#include "odb/object.h"
#include "template_support.h"

namespace nimbex::testing {
namespace {

// Names objects of the object database, reached through PersistentItemView.
class StoredObjectsHost : public FakeHost {
 public:
  ObjectView& objects() override { return view_; }
  PersistentItem* SystemObject() override { return nullptr; }
  PersistentItem* FindTopLevel(std::string_view name) override {
    auto it = names_.find(std::string(name));
    return it == names_.end() ? nullptr : it->second;
  }
  // Names come and go with Add, which gives no stamp: no miss may be kept.
  int64_t top_level_stamp() override { return 0; }
  void Add(const std::string& name, PersistentItem* item) { names_[name] = item; }

 private:
  PersistentItemView view_;
  std::map<std::string, PersistentItem*> names_;
};

TEST(PersistentItemViewTest, ScriptsReadAndWriteStoredObjects) {
  EngineHarness h;
  StoredObjectsHost host;
  h.engine().set_host(host);
  Object doc(nullptr);
  doc.SetValue("Title", Value::String("<T>"));
  doc.SetValue("_md5", Value::String("digest"));
  doc.SetValue("id", Value::String("no id yet"));
  Record card(nullptr);
  card.SetField(3, Value::String("three"));
  host.Add("Doc", &doc);
  host.Add("Card", &card);
  h.params().Append("n", Value::Integer(3));
  h.params().Append("f", Value::String("Title"));

  EXPECT_EQ(h.RenderText("$Doc.$f|$Doc._md5|$Doc.id|$Card.$n|$Card.Missing\n"
                         "'if $Doc\nobject\n'endif\n"),
            "&lt;T&gt;||no id yet|three|\nobject\n");
  h.RenderText("'$Doc.Note = \"a note\"\n'$Doc.Title =\n'$Card.Put 4 four\n'$Card.Remove 3\n");
  EXPECT_EQ(doc.GetProperty("Note").ToText(), "a note");
  EXPECT_EQ(doc.GetProperty("Title").type(), ValueType::kEmpty);
  EXPECT_EQ(card.GetField(4).ToText(), "four");
  EXPECT_EQ(card.GetField(3).type(), ValueType::kEmpty);
}

TEST(PersistentItemViewTest, ScriptsWalkCountAndChangeStoredValueLists) {
  EngineHarness h;
  StoredObjectsHost host;
  h.engine().set_host(host);
  Items words(nullptr);
  words.Append(Value::String("<quay>"));
  words.Append(Value::Integer(2027));
  host.Add("Words", &words);
  h.params().Append("i", Value::Integer(1));
  EXPECT_EQ(h.RenderText("[$Words.count][$Words.$i]\n'for each $w in $Words\n<$w>\n'next\n"),
            "[2][2027]\n<&lt;quay&gt;>\n<2027>\n");
  h.RenderText("'$Words.Add more\n'$Words.RemoveValue 2027\n");
  ASSERT_EQ(words.GetCount(), 2);
  EXPECT_EQ(words.GetAt(1).ToText(), "more");
  h.RenderText("'$Words.RemoveAll\n");
  EXPECT_EQ(words.GetCount(), 0);
}

TEST(PersistentItemViewTest, KindsComeFromTheInterfaceQuery) {
  PersistentItemView view;
  Object doc(nullptr);
  Record card(nullptr);
  PersistentItem* d = &doc;
  PersistentItem* c = &card;
  EXPECT_TRUE(view.Is(d, InterfaceKind::kPersistent));
  EXPECT_TRUE(view.Is(d, InterfaceKind::kObject));
  EXPECT_FALSE(view.Is(d, InterfaceKind::kRecord));
  EXPECT_TRUE(view.Is(c, InterfaceKind::kRecord));
  EXPECT_FALSE(view.Is(c, InterfaceKind::kList));
  EXPECT_EQ(view.ListCount(c), 0) << "no list interface: nothing";
  EXPECT_EQ(view.MapGetItem(d, 1), nullptr);
}

TEST(PersistentItemViewTest, ScriptsReadAndChangeAStoredItemsList) {
  EngineHarness h;
  StoredObjectsHost host;
  h.engine().set_host(host);
  Items tags(nullptr);
  tags.Append(Value::String("<a>"));
  tags.Append(Value::Integer(2));
  host.Add("Tags", &tags);

  EXPECT_EQ(h.RenderText("$Tags.count $Tags.isempty $Tags.head\n"
                         "'for each $t in $Tags\n[$t]\n'next\n"),
            "2 0 &lt;a&gt;\n[&lt;a&gt;]\n[2]\n");
  EXPECT_EQ(h.RenderText("'$Tags.Add c\n'$Tags.Remove 0\n'$has = $Tags.Contains c\n"
                         "'$not = $Tags.Contains \"<a>\"\n$has $not $Tags.count\n"),
            "1 0 2\n");
  ASSERT_EQ(tags.GetCount(), 2);
  EXPECT_EQ(tags.GetAt(0).ToText(), "2");
  EXPECT_EQ(tags.GetAt(1).ToText(), "c");
  h.RenderText("'$Tags.RemoveValue c\n");
  EXPECT_EQ(tags.GetCount(), 1);
  h.RenderText("'$Tags.RemoveAll\n");
  EXPECT_TRUE(tags.IsEmpty());
}

}  // namespace
}  // namespace nimbex::testing
