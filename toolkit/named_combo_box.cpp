// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/named_combo_box.h"

#include <QAccessible>
#include <QAbstractItemView>
#include <QAccessibleWidget>

namespace velmora::toolkit {
namespace {

// The drop-down as a screen reader sees it: its name, its entry as its value, and the action that
// opens its list.
class NamedComboBoxAccessible final : public QAccessibleWidget {
 public:
  // Registered with the ComboBox role so that a screen reader announces the control as a drop-down
  // rather than a generic widget.
  explicit NamedComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  // The name falls back to the shown entry only while no accessible name is set; the value is
  // always the shown entry, so a named box showing "JPEG" reports its name with value "JPEG".
  QString text(QAccessible::Text t) const override {
    const QComboBox* box = static_cast<const QComboBox*>(widget());
    switch (t) {
      case QAccessible::Name:
        return box->accessibleName().isEmpty() ? box->currentText() : box->accessibleName();
      case QAccessible::Value: return box->currentText();
      default: return QAccessibleWidget::text(t);
    }
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    // Expanded tracks whether the popup list view is on screen at the moment of the query.
    s.expanded = static_cast<const QComboBox*>(widget())->view()->isVisible();
    return s;
  }

  QStringList actionNames() const override {
    // The open-list action comes first, ahead of the widget's own actions.
    return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& action) override {
    // Both opening and pressing show the popup; any other action goes to the base class.
    if (action == showMenuAction() || action == pressAction()) {
      static_cast<QComboBox*>(widget())->showPopup();
      return;
    }
    QAccessibleWidget::doAction(action);
  }
};

QAccessibleInterface* named_combo_box_factory(const QString& key, QObject* object) {
  // The key is the class name with its namespace; returning nullptr for anything else leaves other
  // objects to Qt's other factories.
  if (key == QLatin1String("velmora::toolkit::TNamedComboBox"))
    if (auto* box = qobject_cast<TNamedComboBox*>(object)) return new NamedComboBoxAccessible(box);
  return nullptr;
}

}  // namespace

TNamedComboBox::TNamedComboBox(QWidget* parent) : QComboBox(parent) {
  // The static initialiser installs the factory once per process, on the first box made.
  static const bool installed = [] {
    QAccessible::installFactory(&named_combo_box_factory);
    return true;
  }();
  (void)installed;
}

}  // namespace velmora::toolkit
