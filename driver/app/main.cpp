/*
 * Starts the program with the exam factory built on its timer manager.
 */
#include "Program.h"

int main(int argc, char** argv) {
  zul::RunProgram(argc, argv, [](zul::TTimerManager& timers) { return zul::MakeExamFactory(timers); });
}
