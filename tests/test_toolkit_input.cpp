// SPDX-License-Identifier: GPL-3.0-or-later
// Input as a person gives it: events that reach a window through the platform, as the window
// system delivers them, rather than sent straight to a widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "toolkit/seams.h"
#include "tests/test_toolkit_support.h"

namespace velmora {
namespace {

QProgressDialog* shown_progress() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible()) return p;
  return nullptr;
}

// The progress dialog's Cancel pressed with the pointer, the press going through the dialog's
// window as it does on a screen, ends the wait; so does Escape.
TEST(ProgressInput, CancelAnswersThePointerAndEscape) {
  for (const bool by_key : {false, true}) {
    SCOPED_TRACE(by_key ? "Escape" : "mouse");
    toolkit::QtProgress progress;
    progress.begin(nullptr, 2);
    ASSERT_TRUE(progress.step(0, "a.png"));
    bool pressed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QProgressDialog* d = shown_progress();
      if (!d || pressed || !d->windowHandle() || !d->windowHandle()->isExposed()) return;
      QPushButton* cancel = d->findChild<QPushButton*>();
      ASSERT_NE(cancel, nullptr);
      pressed = true;
      if (by_key) {
        QTest::keyClick(d->windowHandle(), Qt::Key_Escape);
      } else {
        const QPoint at = cancel->mapTo(d, cancel->rect().center());
        QTest::mouseMove(d->windowHandle(), at);
        QTest::mouseClick(d->windowHandle(), Qt::LeftButton, {}, at);
      }
    });
    poll.start(20);
    // Without the Cancel the work would never end; a failing check gives up after 5 seconds.
    QTimer give_up;
    bool gave_up = false;
    QObject::connect(&give_up, &QTimer::timeout, [&] {
      gave_up = true;
      progress.wake();
    });
    give_up.start(5000);
    EXPECT_FALSE(progress.wait([&] { return gave_up; }));
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(gave_up);
    progress.end();
    test::process_events(20);
  }
}

}  // namespace
}  // namespace velmora
