// The launcher's main window in this process, with a real GTK under the display and the real
// content library: the exam name and the list as the window shows them, a double-click on a
// row, and the window's return after the driver has ended. The window reads the pool beside its
// program file, so each test runs again in a copy of this program inside a launcher folder that
// holds the pool, the content library file and a stand-in driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ContentPool.h"
#include "MainDM.h"
#include "MainFrm.h"
#include "TestSupport.h"

namespace zul::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kAccessKey = "form test access key 0123456789";
const char* const kChild = "ZUL_FORM_TEST_IN_FOLDER";
const std::string kXdotool = "/usr/bin/xdotool";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Descriptions as the index holds them and as the list must show them: the first 100 characters.
struct Row {
  std::string name, stored, shown;
};
std::vector<Row> Rows() {
  const std::string hundred = Repeat("0123456789", 10);
  return {
      {"First.xml", "First exam", "First exam"},
      {"Hundred.xml", hundred, hundred},
      {"Longer.xml", hundred + "X and more", hundred},
      // Two-byte characters count as one each: 100 of them are 200 bytes.
      {"Accents.xml", Repeat("\xC3\xA9", 99) + "<&>" + "tail", Repeat("\xC3\xA9", 99) + "<"},
      {"Third.xml", "Third exam", "Third exam"},
  };
}
const std::string kExamName = "Practice \"A\" <1> & B";

std::string XmlAttr(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string IndexText() {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OrientIndex exam=\"" + XmlAttr(kExamName) + "\">\n";
  for (const Row& r : Rows())
    text += "  <Map name=\"" + XmlAttr(r.name) + "\" description=\"" + XmlAttr(r.stored) + "\"/>\n";
  return text + "</OrientIndex>\n";
}

std::string CurrentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// In the test run: the folder's files, then this test again in the copy of this program there,
// whose result is this test's. Launchers take their ports from 10000 up, one at a time across the
// machine's tests (the shared lock of the launcher tests).
void RunInLauncherFolder() {
  TempDir dir;
  const std::string app = dir.Path() + "app/";
  fs::create_directories(app);
  fs::copy_file("/proc/self/exe", app + "launcher_form_tests");
  fs::permissions(app + "launcher_form_tests", fs::perms(0755));
  fs::copy_file(ZUL_STANDIN_DRIVER, app + "ZUL");
  fs::permissions(app + "ZUL", fs::perms(0755));
  {
    std::string error;
    auto writer = PoolWriter::Create(app + "pool.res", kAccessKey, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->Add("OrientIndex.xml", IndexText(), 0, &error)) << error;
    ASSERT_TRUE(writer->Finish(&error)) << error;
  }
  dir.Write("app/ZULDC.dll", "");
  Environment env = CurrentEnvironment();
  env[kChild] = dir.Path();
  env["ZUL_STANDIN_RECORD"] = dir.Path() + "record.txt";
  env["ZUL_STANDIN_HOLD"] = dir.Path() + "hold";
  env["ZUL_STANDIN_ENDED"] = dir.Path() + "ended.txt";
  const int ports = ::open("/tmp/zul-test-launcher-ports", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (ports >= 0) ::flock(ports, LOCK_EX);
  ChildProcess copy({app + "launcher_form_tests", "--gtest_filter=" + CurrentTestName()}, env);
  std::optional<int> code = copy.Wait(120000ms);
  if (ports >= 0) ::close(ports);
  EXPECT_EQ(code, 0) << copy.Stdout() << copy.Stderr();
  EXPECT_NE(copy.Stdout().find("[  PASSED  ] 1 test."), std::string::npos) << copy.Stdout();
}

// Runs the main loop until done, at most limit; true when done.
bool LoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return true;
}

// The widgets below a widget, depth first.
void Walk(GtkWidget* w, const std::function<void(GtkWidget*)>& visit) {
  visit(w);
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c; c = c->next) Walk(GTK_WIDGET(c->data), visit);
    g_list_free(children);
  }
}
template <typename Pred>
GtkWidget* Find(GtkWidget* top, Pred pred) {
  GtkWidget* found = nullptr;
  Walk(top, [&](GtkWidget* w) {
    if (!found && pred(w)) found = w;
  });
  return found;
}
GtkTreeView* ListOf(GtkWidget* window) {
  return GTK_TREE_VIEW(Find(window, [](GtkWidget* w) { return GTK_IS_TREE_VIEW(w); }));
}

// The launcher's window in this process, shown, over the folder's pool.
class Form {
 public:
  Form() : form_(data_, kAccessKey) {
    form_.Show();
    LoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(List())); });
    // Shown on the screen: under a window manager only once it has placed the window, which moves
    // it after GTK has mapped it; the rows' screen positions are read after that.
    if (fs::exists(kXdotool))
      LoopUntil([] {
        return RunProgram({kXdotool, "search", "--onlyvisible", "--name", "^VEXA V2 Orientation$"}, CurrentEnvironment(),
                          5000ms)
                   .exitCode == 0;
      });
  }
  GtkWidget* Window() const { return form_.Window(); }
  GtkTreeView* List() const { return ListOf(form_.Window()); }
  TMainDataModule& Data() { return data_; }

 private:
  TMainDataModule data_;
  TMainForm form_;
};

class MainForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Env(kChild).empty()) ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  std::string Folder() const { return Env(kChild); }
  std::string Record() const { return Folder() + "record.txt"; }
  std::string Hold() const { return Folder() + "hold"; }
  std::string Ended() const { return Folder() + "ended.txt"; }
  // The -m value the stand-in driver was started with; empty when it has not written its record.
  std::string MapOfRun() const {
    const std::string text = ReadFile(Record());
    const size_t at = text.find("arg -m");
    return at == std::string::npos ? std::string() : text.substr(at + 6, text.find('\n', at) - at - 6);
  }
};

TEST_F(MainForm, ShowsTheExamNameAndTheFirst100CharactersOfEachDescription) {
  if (Folder().empty()) return RunInLauncherFolder();
  Form form;
  GtkWidget* label = Find(form.Window(), [](GtkWidget* w) {
    return GTK_IS_LABEL(w) && gtk_style_context_has_class(gtk_widget_get_style_context(w), "exam-name");
  });
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(label)), kExamName);
  EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(label)));
  EXPECT_EQ(form.Data().ExamName(), kExamName);

  // The list's one visible column shows the descriptions, in index order.
  GtkTreeView* list = form.List();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(gtk_tree_view_get_n_columns(list), 1u);
  GtkTreeModel* model = gtk_tree_view_get_model(list);
  std::vector<std::string> shown;
  GtkTreeIter row;
  for (bool ok = gtk_tree_model_get_iter_first(model, &row); ok; ok = gtk_tree_model_iter_next(model, &row)) {
    // What the column's cell renders for the row.
    GtkTreeViewColumn* column = gtk_tree_view_get_column(list, 0);
    gtk_tree_view_column_cell_set_cell_data(column, model, &row, FALSE, FALSE);
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    gchar* text = nullptr;
    g_object_get(cells->data, "text", &text, nullptr);
    g_list_free(cells);
    shown.push_back(text ? text : "");
    g_free(text);
  }
  std::vector<std::string> expected;
  for (const Row& r : Rows()) expected.push_back(r.shown);
  EXPECT_EQ(shown, expected);
}

// A double-click on a row that is not the selected one runs that row's exam.
TEST_F(MainForm, ADoubleClickOnARowRunsItsExam) {
  if (Folder().empty()) return RunInLauncherFolder();
  if (!fs::exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
  Form form;
  GtkTreeView* list = form.List();
  ASSERT_NE(list, nullptr);
  const int target = 4;  // Third.xml; the first row is selected
  ASSERT_EQ(Rows()[target].name, "Third.xml");
  GtkTreePath* path = gtk_tree_path_new_from_indices(target, -1);
  GdkRectangle cell{};
  gtk_tree_view_get_cell_area(list, path, gtk_tree_view_get_column(list, 0), &cell);
  gtk_tree_path_free(path);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_tree_view_get_bin_window(list), &x, &y);
  x += cell.x + 20;
  y += cell.y + cell.height / 2;
  ::close(::open(Hold().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  RunResult click = RunProgram({kXdotool, "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                                "--repeat", "2", "--delay", "60", "1"},
                               CurrentEnvironment(), 10000ms);
  ASSERT_EQ(click.exitCode, 0) << click.err;
  ASSERT_TRUE(LoopUntil([&] { return !MapOfRun().empty(); })) << "no run started";
  EXPECT_EQ(MapOfRun(), "Third.xml");
  fs::remove(Hold());
  EXPECT_TRUE(LoopUntil([&] { return !form.Data().Running(); }));
}

// The screen's colour at x, y.
uint32_t ScreenColour(int x, int y) {
  GdkPixbuf* dot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!dot) return 0;
  const guchar* p = gdk_pixbuf_get_pixels(dot);
  const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  g_object_unref(dot);
  return rgb;
}

// The chosen row stands out on the screen from the white list, after a click as at the start.
TEST_F(MainForm, TheChosenRowShowsOnTheScreen) {
  if (Folder().empty()) return RunInLauncherFolder();
  if (!fs::exists(kXdotool)) GTEST_SKIP() << "xdotool is not installed";
  Form form;
  GtkTreeView* list = form.List();
  ASSERT_NE(list, nullptr);
  // A point of each row right of its text, on the screen.
  auto rowPoint = [&](int row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    GdkRectangle cell{};
    gtk_tree_view_get_cell_area(list, path, gtk_tree_view_get_column(list, 0), &cell);
    gtk_tree_path_free(path);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_tree_view_get_bin_window(list), &x, &y);
    return std::pair<int, int>{x + gtk_widget_get_allocated_width(GTK_WIDGET(list)) - 40, y + cell.y + cell.height / 2};
  };
  const uint32_t kWhite = 0xFFFFFF;
  auto colourOf = [&](int row) {
    const auto [x, y] = rowPoint(row);
    return ScreenColour(x, y);
  };
  // At the start the first row is chosen.
  EXPECT_TRUE(LoopUntil([&] { return colourOf(0) != kWhite && colourOf(2) == kWhite; }, 5000ms))
      << std::hex << colourOf(0) << " " << colourOf(2);
  const uint32_t chosen = colourOf(0);

  const auto [x, y] = rowPoint(2);
  RunResult click = RunProgram({kXdotool, "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"},
                               CurrentEnvironment(), 10000ms);
  ASSERT_EQ(click.exitCode, 0) << click.err;
  EXPECT_TRUE(LoopUntil([&] { return colourOf(2) == chosen && colourOf(0) == kWhite; }, 5000ms))
      << std::hex << colourOf(0) << " " << colourOf(2);

  // And the keyboard's choice.
  RunResult down = RunProgram({kXdotool, "key", "Down"}, CurrentEnvironment(), 10000ms);
  ASSERT_EQ(down.exitCode, 0) << down.err;
  // (in a shade of the selection colour of its own, so only its standing out is checked)
  EXPECT_TRUE(LoopUntil([&] { return colourOf(3) != kWhite && colourOf(2) == kWhite; }, 5000ms))
      << std::hex << colourOf(2) << " " << colourOf(3);
}

// The window hides while the driver runs and comes back 500 ms after the driver has ended, not
// sooner.
TEST_F(MainForm, TheWindowComesBackHalfASecondAfterTheDriverHasEnded) {
  if (Folder().empty()) return RunInLauncherFolder();
  Form form;
  std::chrono::steady_clock::time_point shownAt{};
  g_signal_connect(form.Window(), "show", G_CALLBACK(+[](GtkWidget*, gpointer at) {
                     *static_cast<std::chrono::steady_clock::time_point*>(at) = std::chrono::steady_clock::now();
                   }),
                   &shownAt);
  ::close(::open(Hold().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  GtkWidget* run = Find(form.Window(), [](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
           std::string(gtk_button_get_label(GTK_BUTTON(w))) == "_Run Exam";
  });
  ASSERT_NE(run, nullptr);
  gtk_button_clicked(GTK_BUTTON(run));
  ASSERT_TRUE(LoopUntil([&] { return !MapOfRun().empty(); })) << "no run started";
  EXPECT_EQ(MapOfRun(), "First.xml");
  EXPECT_FALSE(gtk_widget_get_visible(form.Window())) << "hidden while the driver runs";
  fs::remove(Hold());
  ASSERT_TRUE(LoopUntil([&] { return shownAt != std::chrono::steady_clock::time_point{}; })) << "not shown again";
  const std::string ended = ReadFile(Ended());
  ASSERT_FALSE(ended.empty()) << "the driver wrote no end time";
  const std::chrono::steady_clock::time_point endedAt{std::chrono::nanoseconds(std::stoll(ended))};
  EXPECT_GE(shownAt - endedAt, 500ms) << "shown "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(shownAt - endedAt).count()
                                      << " ms after the driver's end";
  EXPECT_TRUE(gtk_widget_get_visible(form.Window()));
  EXPECT_FALSE(form.Data().Running());
}

}  // namespace
}  // namespace zul::test
