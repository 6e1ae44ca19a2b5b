// tavolux-cli: the headless front end (being built).
#include <cstdio>
int main() {
  std::puts("tavolux-cli");
  return 0;
}
