// tavolux-cli: the headless front end over the same engine as the application.
#include "kits/common/StrUtils.h"
#include "model/QVTargetSizeList.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <string>

namespace {

// Tabs and line breaks inside user-made titles would break the columns.
std::string oneCell(std::string text) {
  for (char &c : text)
    if (c == '\t' || c == '\n' || c == '\r')
      c = ' ';
  return text;
}

// The target size list from the list file, one size per line: id, title, ratio, suffix.
void printFormats(std::FILE *out) {
  QVTargetSizeList::load();
  std::fputs("id\ttitle\tratio\tsuffix\n", out);
  for (const auto &size : QVTargetSizeList::list) {
    const std::string line = oneCell(size->id) + '\t' + oneCell(size->title) + '\t' +
                             strUt_floatToString(size->ratio) + '\t' + oneCell(size->fileSuffix) +
                             '\n';
    std::fputs(line.c_str(), out);
  }
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tavolux-cli"));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Crops photographs into predefined formats placed on the content that "
                     "matters (faces, eyes, lips, pets, salient objects).\n"
                     "The formats are the target sizes of the list file\n"
                     "$XDG_DATA_HOME/Quarvel Tavolux/QVTargetSizeList/list.json "
                     "(by default under ~/.local/share)."));
  const QCommandLineOption helpOption = parser.addHelpOption();
  const QCommandLineOption listFormats(
      QStringLiteral("list-formats"),
      QStringLiteral("Print the target sizes (id, title, ratio, suffix), tab-separated."));
  parser.addOption(listFormats);

  if (!parser.parse(QCoreApplication::arguments())) {
    std::fprintf(stderr, "tavolux-cli: %s\nTry 'tavolux-cli --help'.\n",
                 qPrintable(parser.errorText()));
    return 2;
  }
  if (parser.isSet(helpOption)) {
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "tavolux-cli: unexpected argument '%s'\nTry 'tavolux-cli --help'.\n",
                 qPrintable(parser.positionalArguments().first()));
    return 2;
  }
  if (parser.isSet(listFormats)) {
    printFormats(stdout);
    return 0;
  }
  std::fputs(qPrintable(parser.helpText()), stderr);
  return 2;
}
