// The searchable list of target sizes (filled in by the target-management work).
#pragma once

#include <QWidget>

class FCTargetListVC : public QWidget {
  Q_OBJECT
public:
  explicit FCTargetListVC(QWidget *parent = nullptr);
};
