// Questions to the user.
#pragma once

#include <string>

class QVAlert {
public:
  // A modal question with two buttons; true when the first (the default) is chosen, false
  // for the second or when the box is closed.
  static bool twoButtons(const std::string &message, const std::string &informativeText,
                         const std::string &button0Txt, const std::string &button1Txt);
};
