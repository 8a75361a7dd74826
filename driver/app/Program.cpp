#include "Program.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "AppPath.h"
#include "AppThread.h"
#include "Exam.h"
#include "BrowserFrm.h"
#include "ContentMgr.h"
#include "DebugWindow.h"
#include "MainDM.h"
#include "ParamCheck.h"
#include "SafePath.h"
#include "ScoreMgr.h"
#include "Settings.h"
#include "ShutdownForm.h"
#include "Subreaper.h"
#include "SwmLibrary.h"
#include "SystemQueries.h"
#include "TimerMgr.h"

namespace zul {
namespace {

GtkWidget* g_mainWindow = nullptr;  // owner of message boxes and dialogs

// Every end of the process comes through here, unit finalisations and destructors left out; the
// programs the driver started end first.
[[noreturn]] void ExitProcess(int code) {
  ChildProcess::EndAll();
  // Then whatever they left behind, and the browser's processes.
  subreaper::EndAllDescendants(2000);
  std::fflush(nullptr);
  ::_exit(code);
}

// SIGTERM and SIGINT end the driver as the end of the message loop does, from whatever the main
// loop is running (a dialog's own loop included), with the exit status of the signal.
struct SignalEnd {
  TMainData* data;
  int signal;
};

gboolean EndOnSignal(gpointer p) {
  const auto* end = static_cast<const SignalEnd*>(p);
  std::fprintf(stderr, "ZUL: ended by signal %d\n", end->signal);
  end->data->Ends().EndPrograms();
  end->data->Ends().RestoreDesktopAtEnd();
  ExitProcess(128 + end->signal);
}

// The exam window destroyed from outside, or the connection to the display lost (xkill): the exam
// cannot go on and must not look ended. Said, recorded while the log can be written, and ended as
// a failure as every end does; the same command line continues the exam from its log.
[[noreturn]] void EndOnWindowLost(TMainData& data, const std::string& why) {
  static bool ending = false;  // a second loss met while ending
  if (ending) ExitProcess(kExitWindowLost);
  ending = true;
  std::fprintf(stderr, "ZUL: %s; the program ends\n", why.c_str());
  std::fflush(stderr);
  if (TExam* exam = data.Session()) exam->LogError(why);
  data.Ends().EndPrograms();
  data.Ends().RestoreDesktopAtEnd();
  ExitProcess(kExitWindowLost);
}

// The file dialog for the desktop-lock library; "" when cancelled.
std::string PickLockLibrary(const std::string& libraryName) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Open", g_mainWindow ? GTK_WINDOW(g_mainWindow) : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, libraryName.c_str());
  gtk_file_filter_add_pattern(filter, libraryName.c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  std::string picked;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      picked = file;
      g_free(file);
    }
  }
  gtk_widget_destroy(dialog);
  return picked;
}

// The settings file, kept back from every file read that requests reach. Taken when the file is
// loaded (before start-up changes the folder) and again when the driver writes the file, which
// replaces it by a new one.
std::unique_ptr<KeptBackFile> g_settingsKeptBack;

void KeepSettingsFileBack(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) g_settingsKeptBack = std::make_unique<KeptBackFile>(st.st_dev, st.st_ino);
}

DesktopLockEnv LockEnvironment(const Settings& settings) {
  DesktopLockEnv env;
  const std::string folder = settings.DesktopLockFolder();
  const std::string settingsPath = settings.Path().empty() ? Settings::Locate() : settings.Path();
  env.configuredFolder = [folder] { return folder; };
  env.rememberFolder = [settingsPath](const std::string& picked) {
    std::string error;
    if (!StoreSetting(settingsPath, setting::kDesktopLockFolder, picked, &error))
      std::fprintf(stderr, "ZUL: the desktop-lock folder cannot be kept in %s: %s\n", settingsPath.c_str(),
                   error.c_str());
    else
      KeepSettingsFileBack(settingsPath);
  };
  env.pickLibrary = [name = env.libraryName] { return PickLockLibrary(name); };
  env.showMessage = ShowMessage;
  env.halt = ExitProcess;
  return env;
}

// What a message box shows of a message: its first lines, each cut to a screen's width. A message
// of thousands of lines (an exam with that many medleys that do not build) would take the toolkit
// minutes to lay out; the whole message is on stderr.
std::string ScreenMessageText(const std::string& text) {
  constexpr size_t kMaxLines = 40;
  constexpr size_t kMaxLineBytes = 300;
  std::string shown;
  size_t lines = 0, start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (lines == kMaxLines) {
      size_t rest = 1;
      for (size_t i = end; i < text.size(); ++i) rest += text[i] == '\n';
      shown += "\n... and " + std::to_string(rest) + (rest == 1 ? " more line" : " more lines") +
               " (the whole message is on standard error)";
      break;
    }
    std::string line = text.substr(start, end - start);
    if (line.size() > kMaxLineBytes) {
      size_t cut = kMaxLineBytes;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters
      line = line.substr(0, cut) + "...";
    }
    shown += (lines ? "\n" : "") + line;
    ++lines;
    start = end + 1;
  }
  return shown;
}

}  // namespace

void ShowMessage(const std::string& text) {
  std::fprintf(stderr, "ZUL: %s\n", text.c_str());
  std::fflush(stderr);
  const std::string shown = ScreenMessageText(text);
  GtkWidget* box = gtk_message_dialog_new(g_mainWindow ? GTK_WINDOW(g_mainWindow) : nullptr, GTK_DIALOG_MODAL,
                                          GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", shown.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "ZUL");
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

void TerminateApplication() {
  // Always through the main loop, whichever thread asks.
  g_idle_add(
      [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void RunProgram(int argc, char** argv, const ExamFactoryMaker& makeFactory) {
  // Before any process is started: everything the programs leave behind stays the driver's
  // child, to be ended with their runs and with the driver.
  if (!subreaper::Become()) std::perror("ZUL: cannot become the reaper of the programs' processes");
  const std::vector<std::string> params(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Told before a display is needed: a command line without switches, or with unknown ones.
  const std::vector<std::string> unknown = UnknownParameters(params);
  for (const std::string& p : unknown) std::fprintf(stderr, "ZUL: unknown switch \"%s\" (ignored)\n", p.c_str());
  if (params.size() < 2 || !unknown.empty()) std::fputs(UsageText().c_str(), stderr);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "ZUL: cannot open the display\n");
    ExitProcess(kExitNoDisplay);
  }

  std::string error;
  std::optional<Settings> settings = Settings::Load(&error);
  if (!settings) {
    std::fprintf(stderr, "ZUL: the settings file cannot be used: %s\n", error.c_str());
    settings.emplace();
  }
  if (!settings->Path().empty())
    g_settingsKeptBack = std::make_unique<KeptBackFile>(settings->FileDevice(), settings->FileInode());
  else
    KeepSettingsFileBack(Settings::Locate());  // there, but refused: still kept back
  // The workstation record's queries, over this settings file and this browser engine.
  SetSystemQueries(MakeLinuxSystemQueries(*settings, BrowserEngineVersion()));

  // The global managers, in this order: content, timers, scoring.
  SetContentManager(std::make_unique<TContentManager>(std::make_unique<TSwmLibrary>(), settings->PoolAccessKey(),
                                                      AppPath()));
  TTimerManager& timers = CreateTimerManager();
  SetScoringManager(std::make_unique<TScoringManager>(
      [](const std::string& name) { return ContentManager()->GetText(name); }));

  // The forms: the browser form first (the main form), the debug window (which shows the
  // browser form), the data module, the proctor dialog.
  TBrowserForm browser;
  // The browser engine has set up its signal handlers by now.
  subreaper::GuardLibrarySignals();
  g_mainWindow = browser.Window();
  TMainZULForm debug(browser);

  MainDataParts parts;
  parts.factory = makeFactory(timers);
  parts.timers = &timers;
  parts.lockEnv = LockEnvironment(*settings);
  // While the desktop is locked the exam window holds the keyboard (see KeyboardHold.h).
  parts.lockEnv.lockedKeysChanged = [&browser](const std::vector<LockedKey>& locked) { browser.HoldKeyboard(locked); };
  parts.showMessage = ShowMessage;
  parts.exitProcess = ExitProcess;
  parts.captureFolder = settings->ScreenCaptureFolder();
  parts.webService = settings->WebService();
  parts.scoring = ScoringManager();
  parts.debugWindow = &debug;
  TMainData data(browser, *ContentManager(), std::move(parts));
  debug.SetSource({[&data] {
                     TExam* exam = data.Session();
                     return exam ? exam->ExamURL() : std::string();
                   },
                   [&data] {
                     TExam* exam = data.Session();
                     return exam ? exam->Reports().GetItemReview() : std::string();
                   }});
  // The window goes only when something outside destroys it: no end of the exam closes it.
  browser.SetOnClosed([&data] {
    g_mainWindow = nullptr;
    EndOnWindowLost(data, "the exam window was closed");
  });
  browser.SetOnWindowLost([&data](const std::string& why) { EndOnWindowLost(data, why); });
  // A tool's window with the focus gets its keys (see KeyboardHold.h).
  browser.SetProgramsRunning([&data] {
    TExam* exam = data.Session();
    return exam && exam->Apps().RunningPrograms() > 0;
  });
  static SignalEnd onTerm{&data, SIGTERM}, onInt{&data, SIGINT};
  subreaper::LeaveToTheDriver(SIGTERM);
  subreaper::LeaveToTheDriver(SIGINT);
  g_unix_signal_add(SIGTERM, EndOnSignal, &onTerm);
  g_unix_signal_add(SIGINT, EndOnSignal, &onInt);
  // The driver's keys (in orientation mode Alt+F4 ends the program at once).
  browser.InstallEventFilter(&data.KeyHost());
  // A close request from outside (a window manager's Alt+F4, its close command) does not end an
  // exam, which only the proctor ends; in orientation mode it is the Alt+F4 that ends the program.
  // Said at most once a second: another program may send such requests by the thousand.
  browser.SetOnCloseRequest([&data, lastSaid = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
    KeyState state;
    data.KeyHost().FillKeyState(state);
    if (state.runMode == 1) data.KeyHost().Do(KeyAction::QuitOrientation);
    const auto now = std::chrono::steady_clock::now();
    if (!lastSaid || now - *lastSaid >= std::chrono::seconds(1)) {
      lastSaid = now;
      std::fprintf(stderr, "ZUL: a request from outside to close the exam window was refused\n");
    }
    return true;
  });
  try {
    data.DataModuleCreate(params);
  } catch (const std::exception& e) {
    // Start-up stops here: nothing is left to do once the message is answered.
    ShowMessage(e.what());
    data.Ends().Halt(kExitStartupStopped);
  }
  TProctorShutdownForm proctor(settings->ProctorCodeHash(), browser.Window());
  data.KeyHost().SetProctorForm(&proctor);

  gtk_main();

  data.Ends().EndPrograms();
  data.Ends().RestoreDesktopAtEnd();
  ExitProcess(kExitNormal);
}

}  // namespace zul
