// The Nimra desktop shell.
#include "lib/run.h"

int main() {
  nimra::run();
}
