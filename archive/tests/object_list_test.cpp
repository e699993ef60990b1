/*
 * Exercises the object list containers and the streaming registry: capacity growth, bounds errors
 * and their text, walking by neighbour, freeing only when the list owns its items, the sorted
 * list's duplicate policies and search, zip entry views under each sort mode, ASCII-only case
 * folding, and saving and loading lists by class name. Item keeps a static count of live instances
 * so a test can see whether a list deleted what it held. ItemList orders by key, and ListErrorOf
 * turns an EListError into its message so expectations compare text. The streaming fixture
 * registers "TTestItem" in SetUp and removes it in TearDown, so registry state does not carry over
 * between tests.
 */
#include "containers/object_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "containers/sorted_object_list.h"
#include "records/sorted_zip.h"
#include "support/exceptions.h"

namespace datamend {
namespace {

// An item that counts how many of its kind are alive, to see ownership.
struct Item : TObject {
  // The constructor and destructor move the shared counter, so tests reset alive to 0 before
  // counting their own items.
  explicit Item(int k = 0) : key(k) { ++alive; }
  ~Item() override { --alive; }
  // This name appears in "not in item list" errors and is the registry key the streaming tests
  // use.
  std::string ClassName() const override { return "TTestItem"; }
  int key;
  static int alive;
};
int Item::alive = 0;

class ItemList : public TSortedObjectList {
 public:
  using TSortedObjectList::TSortedObjectList;
  // The sign of the key difference gives the order, and zero marks equal keys, which is what the
  // duplicate policies act on.
  int32_t Compare(const TObject* a, const TObject* b) const override {
    return static_cast<const Item*>(a)->key - static_cast<const Item*>(b)->key;
  }
};

// Returns the message of an EListError thrown by f, or "no error" when nothing is thrown; any
// other exception propagates.
template <typename F>
std::string ListErrorOf(F&& f) {
  try {
    f();
  } catch (const EListError& e) {
    return e.what();
  }
  return "no error";
}

// Trace: the first Add sets capacity 4, the fifth raises it to 8, the ninth to 16, and the
// seventeenth (index 16) raises 16 to 32.
TEST(ObjectList, GrowsByFourEightThenSixteen) {
  TObjectList list;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 17; ++i) {
    list.Add(new Item(i));
    capacities.push_back(list.Capacity());
  }
  EXPECT_EQ(std::vector<int32_t>(capacities.begin(), capacities.begin() + 6),
            (std::vector<int32_t>{4, 4, 4, 4, 8, 8}));
  EXPECT_EQ(capacities[15], 16);
  EXPECT_EQ(capacities[16], 32);
}

// Insert accepts index == Count and appends, but Put does not, so Put(2) on a two-item list is
// refused like Insert(3). The refused calls leave Count at 2.
TEST(ObjectList, BoundsAreCheckedAndNamedInTheError) {
  TObjectList list;
  list.Add(new Item(1));
  list.Insert(1, new Item(2));  // index = count appends
  EXPECT_EQ(static_cast<Item*>(list.Last())->key, 2);
  // The unique_ptr keeps stray, because the list never accepts it and so never deletes it.
  auto stray = std::make_unique<Item>(3);
  EXPECT_EQ(ListErrorOf([&] { list.Insert(3, stray.get()); }), "List index out of bounds (3)");
  EXPECT_EQ(ListErrorOf([&] { list.ItemAt(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(ListErrorOf([&] { list.Put(2, nullptr); }), "List index out of bounds (2)");
  // Capacity may not drop below the current count: 1 is refused while two items are held.
  EXPECT_EQ(ListErrorOf([&] { list.SetCapacity(1); }), "List index out of bounds (1)");
  EXPECT_EQ(ListErrorOf([&] { list.SetCount(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(ListErrorOf([&] { list.SetCapacity(TObjectList::kMaxCapacity + 1); }),
            "List index out of bounds (536870911)");
  EXPECT_EQ(list.Count(), 2);
  list.Insert(0, new Item(0));
  EXPECT_EQ(static_cast<Item*>(list.First())->key, 0);
  EXPECT_EQ(static_cast<Item*>(list.ItemAt(1))->key, 1);
  TObjectList empty;
  // On an empty list, First reports index 0 and Last reports Count - 1, which is -1.
  EXPECT_EQ(ListErrorOf([&] { empty.First(); }), "List index out of bounds (0)");
  EXPECT_EQ(ListErrorOf([&] { empty.Last(); }), "List index out of bounds (-1)");
}

// With nullptr, Neighbour gives the first item going forward and the last going backward; from an
// item it gives the next or previous one, or nullptr past either end.
TEST(ObjectList, NeighbourWalksTheListAndRefusesStrangers) {
  TObjectList empty;
  EXPECT_EQ(ListErrorOf([&] { empty.Neighbour(nullptr, true); }), "List index out of bounds (0)");
  TObjectList list;
  auto* a = new Item(1);
  auto* b = new Item(2);
  list.Add(a);
  list.Add(b);
  EXPECT_EQ(list.Neighbour(nullptr, true), a);
  EXPECT_EQ(list.Neighbour(nullptr, false), b);
  EXPECT_EQ(list.Neighbour(a, true), b);
  EXPECT_EQ(list.Neighbour(b, true), nullptr);
  EXPECT_EQ(list.Neighbour(a, false), nullptr);
  Item stranger;
  // The stranger lives on the stack and was never added; the error names it through ClassName.
  EXPECT_EQ(ListErrorOf([&] { list.Neighbour(&stranger, true); }), "tObject TTestItem not in item list");
}

TEST(ObjectList, FreesItsItemsOnlyWhenItOwnsThem) {
  // Resets the shared counter so only this test's items are counted.
  Item::alive = 0;
  {
    TObjectList owning;
    owning.Add(new Item);
    owning.Add(new Item);
    EXPECT_EQ(Item::alive, 2);
  }
  // Leaving the scope destroys the owning list, which deletes both items.
  EXPECT_EQ(Item::alive, 0);
  // The unique_ptrs in kept own the items, because the list below does not.
  std::vector<std::unique_ptr<Item>> kept;
  {
    TObjectList view;
    view.SetOwnsItems(false);
    for (int i = 0; i < 3; ++i) {
      kept.push_back(std::make_unique<Item>(i));
      view.Add(kept.back().get());
    }
    view.SetCount(1);  // drops without freeing
    EXPECT_EQ(Item::alive, 3);
    // FreeAll releases the storage but not the items: count and capacity both end at 0 while all
    // three items stay alive.
    view.FreeAll();
    EXPECT_EQ(view.Count(), 0);
    EXPECT_EQ(view.Capacity(), 0);
  }
  EXPECT_EQ(Item::alive, 3);
}

// Error throws and leaves the list unchanged; Ignore returns -1 and keeps the first item; Accept
// inserts every item in sorted place.
TEST(SortedObjectList, DuplicatePolicies) {
  Item::alive = 0;
  ItemList error(TDuplicates::Error);
  error.Add(new Item(5));
  // Stays owned by the unique_ptr, since the Error list refuses it.
  auto second = std::make_unique<Item>(5);
  EXPECT_EQ(ListErrorOf([&] { error.Add(second.get()); }), "Duplicate Object index");
  EXPECT_EQ(error.Count(), 1);

  ItemList ignore(TDuplicates::Ignore);
  auto* first = new Item(5);
  ignore.Add(first);
  auto again = std::make_unique<Item>(5);
  EXPECT_EQ(ignore.Add(again.get()), -1);
  EXPECT_EQ(ignore.Count(), 1);
  EXPECT_EQ(ignore.ItemAt(0), first);

  ItemList accept(TDuplicates::Accept);
  // Inserted unsorted, with three equal keys, to show that the list sorts them and keeps every
  // duplicate.
  for (int k : {3, 5, 5, 1, 5, 9}) accept.Add(new Item(k));
  std::vector<int> keys;
  for (int32_t i = 0; i < accept.Count(); ++i) keys.push_back(static_cast<Item*>(accept.ItemAt(i))->key);
  EXPECT_EQ(keys, (std::vector<int>{1, 3, 5, 5, 5, 9}));
  Item probe(5);
  int32_t index = -1;
  EXPECT_TRUE(accept.Search(&probe, index));
  EXPECT_EQ(index, 2);  // the first of the equal items
  EXPECT_EQ(accept.IndexOf(&probe), 2);
  // Key 4 falls between 3 at index 1 and the first 5 at index 2, so Search reports false and
  // leaves 2 as the insertion point.
  Item absent(4);
  EXPECT_FALSE(accept.Search(&absent, index));
  EXPECT_EQ(index, 2);  // where it would go
  // A sorted list refuses Put because a direct write could break its order.
  EXPECT_EQ(ListErrorOf([&] { accept.Put(0, &probe); }), "Cannot <Put> an Object in a sorted list!");
}

// Entries of an archive in physical order, for the views.
struct EntryShape {
  std::string dir, name;
  uint32_t dateTime;
  int32_t compressed, uncompressed;
};

// A date in the high 16 bits with a zero time half, so kSameDate + 1 differs only in the time
// field and sorts one step later.
constexpr uint32_t kSameDate = (44u << 9 | 6u << 5 | 15u) << 16;

class SortedZipViews : public ::testing::Test {
 protected:
  // Each entry gets LocalHeaderOffset 100 * index, which View divides by 100 to recover the
  // physical position. The directory list owns the entries.
  void Load(const std::vector<EntryShape>& shapes) {
    int32_t offset = 0;
    for (const EntryShape& s : shapes) {
      auto* e = new TZipHeaderInfo;
      e->SetEntryDirectory(s.dir);
      e->SetEntryName(s.name);
      e->DateTime = s.dateTime;
      e->CompressedSize = s.compressed;
      e->UncompressedSize = s.uncompressed;
      e->LocalHeaderOffset = offset;
      offset += 100;
      directory.Add(e);
    }
  }
  // The view in the given mode, listed by the entries' physical positions.
  std::vector<int32_t> View(TZipSortMode mode) {
    // The view borrows the directory's entries, so it must not own them; Accept lets equal keys
    // in.
    TSortedZip view(TDuplicates::Accept);
    view.SetOwnsItems(false);
    view.SetSortMode(mode);
    for (int32_t i = 0; i < directory.Count(); ++i) view.Add(directory.Entry(i));
    std::vector<int32_t> order;
    for (int32_t i = 0; i < view.Count(); ++i) order.push_back(view.Entry(i)->LocalHeaderOffset / 100);
    return order;
  }
  TSortedZip directory{TDuplicates::Error};
};

// Entries 1 and 2 share one name apart from case; entry 3 is one step later than the rest; entry 4
// has a date that cannot exist and zero uncompressed size.
TEST_F(SortedZipViews, EachModeGivesItsOrder) {
  Load({
      {"", "B", kSameDate, 50, 100},
      {"", "a", kSameDate, 90, 100},
      {"", "A", kSameDate, 90, 100},
      {"x\\", "c", kSameDate + 1, 10, 100},
      {"W\\", "d", (44u << 9 | 2u << 5 | 30u) << 16, 70, 0},  // 30 February
  });
  using V = std::vector<int32_t>;
  struct Case {
    TZipSortMode mode;
    V expected;
  };
  const Case cases[] = {
      // Equal keys (a, A) come in reverse physical order.
      {TZipSortMode::ByName, V{2, 1, 0, 4, 3}},
      {TZipSortMode::ByFileName, V{2, 1, 0, 3, 4}},
      {TZipSortMode::ByDirectoryName, V{2, 1, 0, 4, 3}},
      // Never equal: equal dates keep physical order; the impossible date is last.
      {TZipSortMode::ByDate, V{3, 0, 1, 2, 4}},
      {TZipSortMode::ByCompressedSize, V{1, 2, 4, 0, 3}},
      {TZipSortMode::ByUnCompressedSize, V{0, 1, 2, 3, 4}},
      // Least compressed first; the zero-size entry rates 0.
      {TZipSortMode::ByRate, V{2, 1, 0, 3, 4}},
      {TZipSortMode::ByNone, V{0, 1, 2, 3, 4}},
  };
  // Prints the mode as a number when a case fails, so the failing mode can be identified.
  for (const Case& c : cases) EXPECT_EQ(View(c.mode), c.expected) << static_cast<int>(c.mode);
}

// In these modes the comparison never reports equality, so a key search cannot land on an item and
// IndexOf returns -1; ByName finds entry 1 at index 1.
TEST_F(SortedZipViews, NeverEqualModesFindNothingByKey) {
  Load({{"", "a", kSameDate, 1, 1}, {"", "b", kSameDate, 2, 2}});
  for (TZipSortMode mode :
       {TZipSortMode::ByDate, TZipSortMode::ByCompressedSize, TZipSortMode::ByUnCompressedSize}) {
    TSortedZip view(TDuplicates::Accept);
    view.SetOwnsItems(false);
    view.SetSortMode(mode);
    view.Add(directory.Entry(0));
    view.Add(directory.Entry(1));
    EXPECT_EQ(view.IndexOf(directory.Entry(0)), -1);
    EXPECT_EQ(view.IndexOf(directory.Entry(1)), -1);
  }
  TSortedZip byName(TDuplicates::Error);
  byName.SetOwnsItems(false);
  byName.SetSortMode(TZipSortMode::ByName);
  byName.Add(directory.Entry(0));
  byName.Add(directory.Entry(1));
  EXPECT_EQ(byName.IndexOf(directory.Entry(1)), 1);
}

// Neighbour finds the given item by its identity, not by its key, so it works even in ByDate mode.
TEST_F(SortedZipViews, NeighbourFindsItemsEvenWhereKeysNeverCompareEqual) {
  Load({{"", "a", kSameDate, 1, 1}, {"", "b", kSameDate, 2, 2}, {"", "c", kSameDate, 3, 3}});
  TSortedZip view(TDuplicates::Accept);
  view.SetOwnsItems(false);
  view.SetSortMode(TZipSortMode::ByDate);
  for (int32_t i = 0; i < directory.Count(); ++i) view.Add(directory.Entry(i));
  EXPECT_EQ(view.Neighbour(directory.Entry(0), true), directory.Entry(1));
  EXPECT_EQ(view.Neighbour(directory.Entry(2), false), directory.Entry(1));
  EXPECT_EQ(view.Neighbour(directory.Entry(2), true), nullptr);
}

// In its default mode the directory compares entries by position: the same offset on the same part
// is refused as a duplicate.
TEST_F(SortedZipViews, DirectoryRefusesTwoEntriesAtOnePlace) {
  Load({{"", "a", 0, 1, 1}});
  auto twin = std::make_unique<TZipHeaderInfo>();
  twin->LocalHeaderOffset = 0;
  EXPECT_EQ(ListErrorOf([&] { directory.Add(twin.get()); }), "Duplicate Object index");
  twin->StartPart = 1;  // the same offset on another part is another place
  // Ownership passes to the directory, which deletes its items; Add returns the new index, 1.
  EXPECT_EQ(directory.Add(twin.release()), 1);
  // Two fresh entries share the default offset and part, so the second is ignored and Add returns
  // -1.
  TSortedZip ignoring(TDuplicates::Ignore);
  ignoring.SetOwnsItems(false);
  auto first = std::make_unique<TZipHeaderInfo>();
  auto second = std::make_unique<TZipHeaderInfo>();
  EXPECT_EQ(ignoring.Add(first.get()), 0);
  EXPECT_EQ(ignoring.Add(second.get()), -1);
  EXPECT_EQ(ignoring.Entry(0), first.get());
}

// Only ASCII letters fold: the bytes 0xC4 and 0xE4 differ in the same bit as an ASCII case pair,
// yet still compare unequal.
TEST(CompareText, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
  EXPECT_LT(CompareText("ab", "abc"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  EXPECT_NE(CompareText("\xC4", "\xE4"), 0);
  // This result shows letters are compared in upper case: folded to lower case, "z" would sort
  // above "_".
  EXPECT_LT(CompareText("Z", "_"), 0);  // "_" lies above the upper-case letters
}

class ListStreaming : public ::testing::Test {
 protected:
  // Registers a factory, a reader and a writer. Each key is streamed as a single byte, so only
  // keys 0 to 255 round trip.
  void SetUp() override {
    RegisterStreamableClass("TTestItem", tRegisterRec{
                                             [] { return new Item; },
                                             [](TObject& o, TStream& s) {
                                               uint8_t k = 0;
                                               s.ReadBuffer(&k, 1);
                                               static_cast<Item&>(o).key = k;
                                             },
                                             [](const TObject& o, TStream& s) {
                                               const auto k =
                                                   static_cast<uint8_t>(static_cast<const Item&>(o).key);
                                               s.WriteBuffer(&k, 1);
                                             },
                                         });
  }
  // Removes the registration so later tests start without it.
  void TearDown() override { UnregisterStreamableClass("TTestItem"); }
};

// The form is leading bytes, the count 3 as four little-endian bytes, then for each item in sorted
// order (2, 7, 9) its name length 9, the name and the key byte.
TEST_F(ListStreaming, SortedListRoundTripsThroughItsStreamedForm) {
  ItemList list(TDuplicates::Accept);
  for (int k : {7, 2, 9}) list.Add(new Item(k));
  TMemoryStream stream;
  list.SaveToStream(stream);
  // The sorted list writes one more leading byte than the plain list's form in the next test.
  const std::vector<uint8_t> expected = {1,   1,   3,   0,   0,   0,   9,   'T', 'T', 'e', 's', 't', 'I',
                                         't', 'e', 'm', 2,   9,   'T', 'T', 'e', 's', 't', 'I', 't', 'e',
                                         'm', 7,   9,   'T', 'T', 'e', 's', 't', 'I', 't', 'e', 'm', 9};
  EXPECT_EQ(std::vector<uint8_t>(stream.Data().begin(), stream.Data().end()), expected);
  stream.SetPosition(0);
  ItemList back(TDuplicates::Error);
  // Loading takes the duplicates policy from the stream, which turns the Error list into an Accept
  // list.
  back.LoadFromStream(stream);
  EXPECT_EQ(back.Duplicates(), TDuplicates::Accept);
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(static_cast<Item*>(back.ItemAt(2))->key, 9);
}

// Each byte case is a plain list form: one byte, a count of 1, then a name length and the name.
TEST_F(ListStreaming, MalformedOrUnknownClassesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> tooLong = {1, 1, 0, 0, 0, 200};
  // Pads with exactly the declared 200 name bytes, so the refusal comes from the length limit and
  // not from the stream running out.
  tooLong.resize(tooLong.size() + 200, 'X');
  const Case cases[] = {
      {"unknown class", {1, 1, 0, 0, 0, 3, 'F', 'o', 'o'}, "Class <Foo> not registered"},
      {"name longer than 63", tooLong, "Class name of 200 characters is too long"},
  };
  for (const Case& c : cases) {
    TMemoryStream stream(c.bytes);
    TObjectList list;
    try {
      list.LoadFromStream(stream);
      ADD_FAILURE() << c.what;
    } catch (const EClassNotFound& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  TMemoryStream out;
  // Saving nullptr has no class to look up and throws EClassNotFound.
  EXPECT_THROW(SaveObjectToStream(nullptr, out), EClassNotFound);
  struct Other : TObject {
    std::string ClassName() const override { return "TOther"; }
  } other;
  try {
    SaveObjectToStream(&other, out);
    ADD_FAILURE() << "unregistered class saved";
  } catch (const EClassNotFound& e) {
    EXPECT_STREQ(e.what(), "Source Class <TOther> not registered");
  }
  // Declares five items but holds one complete item and nothing more, so the second read runs out
  // of data.
  TMemoryStream cut(std::vector<uint8_t>{1, 5, 0, 0, 0, 9, 'T', 'T', 'e', 's', 't', 'I', 't', 'e', 'm', 4});
  TObjectList list;
  EXPECT_THROW(list.LoadFromStream(cut), EStreamError);
  // The first item was already added when the read failed, so the list keeps it.
  EXPECT_EQ(list.Count(), 1);
}

}  // namespace
}  // namespace datamend
