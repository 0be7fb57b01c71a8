// The configuration documents of a record, the documents recorded as sent,
// and the changes since.

#include "zkcore_leg/platform/records/config_save.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "support/sample_store.h"
#include "zkcore_leg/platform/orm/query.h"
#include "zkcore_leg/platform/store/errors.h"

namespace {

using Json = nlohmann::ordered_json;
using test_support::Widget;

// Tests here compare three things: the document a widget gives now, the one recorded by
// save_new_configuration(), and the changes between the two, in both document versions.
class ConfigSaveTest : public test_support::SampleStoreTest {
 protected:
  // Saved, so the id is set and can key the recorded documents, but with nothing recorded yet:
  // tests call save_new_configuration() themselves when they need a starting point.
  std::unique_ptr<Widget> stored_widget() {
    auto widget = zkcore::platform::create<Widget>(session());
    widget->name = "w";
    widget->port = 5001;
    widget->save();
    return widget;
  }

  // Rewrites the recorded version 1 document, as an older release would
  // have recorded it.
  void record_v1(const Widget& widget, const Json& document) {
    // This is an update, not an insert: it needs the row that save_new_configuration() makes, and
    // without one it would match nothing. The version 2 document is left as recorded.
    zkcore::platform::QuerySet(session(), zkcore::platform::recorded_configuration_type())
        .filter("record_id", *widget.id)
        .update({{"config_v1", document.dump()}});
  }
};

// The texts are compared, so a wrong key order fails as well as a wrong value. Version 1 ends with
// "type", version 2 with "mode".
TEST_F(ConfigSaveTest, DocumentsFollowTheFieldListsInOrder) {
  auto widget = stored_widget();
  EXPECT_EQ(widget->get_config_dict_v1().dump(),
            Json({{"id", *widget->id}, {"name", "w"}, {"port", 5001}, {"type", "widget"}}).dump());
  EXPECT_EQ(widget->get_config_dict_v2().dump(),
            Json({{"id", *widget->id}, {"name", "w"}, {"port", 5001}, {"mode", "active"}}).dump());
}

// With no earlier document to compare with, every key counts as changed.
TEST_F(ConfigSaveTest, NothingRecordedMeansTheWholeDocument) {
  auto widget = stored_widget();
  EXPECT_EQ(widget->config_v1(), std::nullopt);
  EXPECT_EQ(widget->get_config_changes_v1(), widget->get_config_dict_v1());
}

TEST_F(ConfigSaveTest, ChangesSinceTheRecordedDocument) {
  struct Case {
    const char* name;
    // Runs after the documents are recorded. The widget is not saved afterwards, so the changes
    // are worked out from the values it holds in memory.
    std::function<void(Widget&)> change;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](Widget&) {}, Json::object()},
      {"changed", [](Widget& w) { w.port = 6000; }, Json({{"port", 6000}})},
      {"two changed, in document order",
       [](Widget& w) {
         w.port = 6000;
         w.name = "x";
       },
       Json({{"name", "x"}, {"port", 6000}})},
      {"added key",
       [this](Widget& w) {
         // Here the recorded side changes instead of the widget: "port" is missing from the old
         // document, so its present value 5001 is reported although the widget never changed.
         record_v1(w, Json({{"id", *w.id}, {"name", "w"}, {"type", "widget"}}));
       },
       Json({{"port", 5001}})},
  };
  // Every case stores a widget of its own, so a document recorded for one case is not the starting
  // point of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto widget = stored_widget();
    widget->save_new_configuration();
    c.change(*widget);
    // An empty object is the text {}, which differs from null, so "unchanged" has to yield an
    // object.
    EXPECT_EQ(widget->get_config_changes_v1().dump(), c.expected.dump());
  }
}

// A list of changed keys cannot say that "old" is gone, so the call throws instead of returning a
// partial answer.
TEST_F(ConfigSaveTest, RemovedKeyOrChangedTypeNeedsTheWholeDocument) {
  auto widget = stored_widget();
  widget->save_new_configuration();
  record_v1(*widget, Json({{"id", *widget->id}, {"name", "w"}, {"port", 5001}, {"type", "widget"}, {"old", 1}}));
  EXPECT_THROW(widget->get_config_changes_v1(), zkcore::platform::InvalidConfigurationException);

  // Records the current document over the altered one, so that the next throw can come only from
  // the changed type and not from the leftover "old" key.
  widget->save_new_configuration();
  widget->type_text = "gadget";
  EXPECT_THROW(widget->get_config_changes_v1(), zkcore::platform::InvalidConfigurationException);
  EXPECT_EQ(widget->get_config_changes_v2().dump(), Json::object().dump());  // version 2 has no "type"
}

TEST_F(ConfigSaveTest, RecordedDocumentsAreReadBackAndGoWithTheRecord) {
  auto widget = stored_widget();
  widget->save_new_configuration();
  // Loading through another session shows that the documents are in the store and not just kept by
  // the widget that recorded them.
  auto other = other_session();
  auto loaded = Widget::objects(*other).get(*widget->id);
  EXPECT_EQ(loaded->config_v1(), widget->get_config_dict_v1());
  EXPECT_EQ(loaded->config_v2(), widget->get_config_dict_v2());

  widget->remove();
  // The query has no filter: one widget was recorded in this test, so any row left is the removed
  // widget's.
  EXPECT_FALSE(zkcore::platform::QuerySet(session(), zkcore::platform::recorded_configuration_type()).exists());
}

TEST_F(ConfigSaveTest, RecordingAgainReplacesTheRecordedDocuments) {
  auto widget = stored_widget();
  widget->save_new_configuration();
  widget->name = "renamed";
  widget->save();
  widget->save_new_configuration();
  EXPECT_EQ(widget->config_v1(), widget->get_config_dict_v1());
  EXPECT_EQ(widget->config_v2(), widget->get_config_dict_v2());
  EXPECT_EQ(widget->get_config_changes_v2(), Json::object());
  // One row after two recordings: the second one replaced the first rather than adding to it.
  EXPECT_EQ(zkcore::platform::QuerySet(session(), zkcore::platform::recorded_configuration_type()).count(), 1);
}

TEST_F(ConfigSaveTest, GetUserTakesTheUserOutOfTheArguments) {
  auto user = std::make_shared<zkcore::platform::User>();
  user->username = "ops";
  // The arguments take a copy of the shared pointer, so the local one still holds the user after
  // get_user() clears args.user, and the comparison is of the same object.
  zkcore::platform::DeleteArgs args{.user = user};
  auto widget = stored_widget();
  EXPECT_EQ(widget->get_user(args), user);
  EXPECT_EQ(args.user, nullptr);
}

TEST_F(ConfigSaveTest, ForcedUpdateOfADeletedRecordFails) {
  auto widget = stored_widget();
  // The copy is loaded before the removal and keeps its id, so the forced update names a row that
  // is no longer there. It has to fail, not bring the record back or pass unnoticed.
  auto copy = Widget::objects(session()).get(*widget->id);
  widget->remove();
  EXPECT_THROW(copy->save({.force_update = true}), zkcore::platform::StoreError);
}

}  // namespace
