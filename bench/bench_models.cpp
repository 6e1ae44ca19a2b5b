// SPDX-License-Identifier: Apache-2.0
// What a look-up of a learned model costs at every start: the checked mark plus the cheap
// structural check, against hashing the whole file, for each model of the manifest that is
// here (the user's folders, the hub's cache, our own cache). The ratio is what the mark saves.
#include "BenchSupport.h"

#include "kits/vision/QVModelStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

using qvvision::ModelSpec;
using qvvision::ModelStore;

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir home;
  // The models are read where they are; the marks go to a private cache folder, so that the
  // first look-up hashes and the later ones use the mark.
  const char *own = std::getenv("XDG_CACHE_HOME");
  const std::string ownCache = own && *own ? own : std::string(std::getenv("HOME")) + "/.cache";
  setenv("TAVOLUX_MODEL_PATH",
         (std::string(std::getenv("TAVOLUX_MODEL_PATH") ? std::getenv("TAVOLUX_MODEL_PATH") : "") +
          ":" + ownCache + "/tavolux/models")
             .c_str(),
         1);
  bench::usePrivateHome(home.path().toStdString());
  std::printf("model\tbytes\tfirst look-up (hash) ms\tlater look-up ms\tcheap check ms\tratio\n");
  int found = 0;
  for (const ModelSpec &spec : ModelStore::known()) {
    double t = bench::now();
    const auto first = ModelStore::locate(spec);
    const double hashed = bench::now() - t;
    if (!first.ok()) {
      std::printf("%s\tnot here: %s\n", spec.id.c_str(), first.problem.c_str());
      continue;
    }
    ++found;
    std::vector<double> later, cheap;
    for (int i = 0; i < 20; ++i) {
      t = bench::now();
      ModelStore::locate(spec);
      later.push_back(bench::now() - t);
      t = bench::now();
      ModelStore::soundStructure(first.path);
      cheap.push_back(bench::now() - t);
    }
    const double l = bench::median(later);
    std::printf("%s\t%llu\t%.1f\t%.2f\t%.2f\t%.0fx\n", spec.id.c_str(),
                static_cast<unsigned long long>(spec.size), hashed * 1e3, l * 1e3,
                bench::median(cheap) * 1e3, l > 0 ? hashed / l : 0);
  }
  return found > 0 ? 0 : 1;
}
