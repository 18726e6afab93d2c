/*
 * Feeds seven ids to on_tray_menu_event and compares the recorded actions as one text, so their
 * order and number count too.
 */
#include "app/desktop/tray_adapter.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvel::desktop {
namespace {

struct RecordingTray : TrayActions {
  std::string log;
  void open_main() override { log += "open;"; }
  void request_lock() override { log += "lock;"; }
  void quit() override { log += "quit;"; }
};

TEST(SetupStep, TrayMenuEventsByWholeId) {
  RecordingTray t;
  for (std::string_view id : {"tray_open", "tray_lock", "tray_api_status", "tray_quit", "tray_open ", "Tray_quit", ""}) {
    on_tray_menu_event(t, id);
  }
  // The status entry, the trailing space, the capital and the empty id add nothing.
  EXPECT_EQ(t.log, "open;lock;quit;");
}

}  // namespace
}  // namespace sorvel::desktop
