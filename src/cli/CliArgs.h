// Command-line arguments as raw bytes. Qt decodes arguments as UTF-8 and would replace the
// bytes of a file name in another encoding; such arguments are handed to the option parser
// as placeholders and turned back into their exact bytes afterwards.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class CliArgs {
public:
  CliArgs(int argc, char **argv);
  // The arguments for QCommandLineParser (program name first).
  const QStringList &forParser() const { return forParser_; }
  // The exact bytes behind a parsed value or positional argument.
  std::string raw(const QString &parsed) const;

private:
  std::vector<std::string> raw_;
  QStringList forParser_;
};

bool cli_isValidUtf8(const std::string &bytes);
