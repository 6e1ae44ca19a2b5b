// A stand-alone target button.
#include "ui/targets/FCTargetBarButtonVC.h"

#include "kits/common/QVNotify.h"
#include "kits/common/XMain.h"
#include "kits/widgets/QVRoundedRectButton.h"
#include "session/FCSession.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QShowEvent>

FCTargetBarButtonVC::FCTargetBarButtonVC(QWidget *parent) : QWidget(parent) {
  setObjectName("FCTargetBarButtonVC");
  btnButton = new QVRoundedRectButton(QString(), this);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(btnButton);
  connect(btnButton, &QPushButton::clicked, this, &FCTargetBarButtonVC::btnButtonPressed);

  // The view has loaded. A post from a worker thread must not touch the button there: the
  // update runs at once on the main thread and is handed to it from any other.
  QPointer<FCTargetBarButtonVC> self(this);
  const auto update = [self] {
    XMain::execute([self] {
      if (self)
        self->updateSelection();
    });
  };
  QVNotify::observe("FCSession.targetListSelected", update);
  QVNotify::observe("FCSession.targetListChanged", update);
}

void FCTargetBarButtonVC::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (event->spontaneous() || !target)
    return;
  updateSelection();
  btnButton->setText(QString::fromStdString(target->displayRatio.value_or("")));
}

void FCTargetBarButtonVC::btnButtonPressed() {
  if (!target)
    return;
  FCSession::select(target->id);
  QVNotify::notify("FCSession.targetListSelected");
}

void FCTargetBarButtonVC::updateSelection() {
  if (!target)
    return;
  // The same test as the bar's: the size of the first target carrying the current id.
  bool selected = false;
  if (const auto &id = FCSession::currentTargetId())
    for (const auto &t : FCSession::targetList())
      if (t && t->targetSize && t->targetSize->id == *id) {
        selected = t->targetSize->id == target->id;
        break;
      }
  btnButton->setSelected(selected);
}
