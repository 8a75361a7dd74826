// The driver as it is, but for the owner check of its command server: every local user's
// processes are answered. Only the command-server benchmark runs it, beside the real one.
#include "HttpDaemon.h"
#include "Program.h"

int main(int argc, char** argv) {
  zul::AnswerEveryLocalUserFromNowOn();
  zul::RunProgram(argc, argv, [](zul::TTimerManager& timers) { return zul::MakeExamFactory(timers); });
}
