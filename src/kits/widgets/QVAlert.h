// SPDX-License-Identifier: Apache-2.0
// Questions to the user.
#pragma once

#include <string>

class QVAlert {
public:
  // Which of the two buttons is the harmless answer: the one that Escape and the window's
  // close button choose. A question that can destroy something names its cancel button.
  enum class Cancel { first, second };

  // A modal question with two buttons; true when the first is chosen, false for the second.
  // Escape and closing the box choose the cancel button, never the other one, whatever their
  // order on screen; the cancel button is also the default, so Return cannot destroy either.
  static bool twoButtons(const std::string &message, const std::string &informativeText,
                         const std::string &button0Txt, const std::string &button1Txt,
                         Cancel cancel = Cancel::second);
};
