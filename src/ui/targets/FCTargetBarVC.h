// The target bar: one tab per selected target size (filled in by the target-management work).
#pragma once

#include <QWidget>

class FCTargetBarVC : public QWidget {
  Q_OBJECT
public:
  explicit FCTargetBarVC(QWidget *parent = nullptr);
};
