#pragma once
// The launcher's main window: the list of orientation exams of the content pool, the two run
// options, and the run of the chosen exam in the driver.
#include <gtk/gtk.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zul {

class TMainDataModule;
class TAboutForm;
struct DriverOutcome;

// Why the exam list cannot be loaded; the program then ends with "I/O error - shutting down".
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One orientation exam of the index.
struct OrientMap {
  std::string name;         // handed to the driver with -m
  std::string description;  // the text of its row (at most 100 characters)
};

struct OrientIndex {
  std::string exam;  // the root's `exam`
  std::vector<OrientMap> maps;
};

// Reads "OrientIndex.xml": the root's `exam`, then every child element named exactly "Map", in
// order, with its `name` and `description`. Throws LoadError when the text is not well-formed or
// a required attribute is missing.
OrientIndex ParseOrientIndex(const std::string& text);

// A content item as text (up to its first zero byte); throws LoadError when it cannot be read.
std::string ReadContent(const std::string& name);
// The bare read: the item's length, *buffer pointing at the library's bytes.
int32_t ReadContentRaw(const std::string& name, const uint8_t** buffer);

// Shows a message in a modal box titled "VexaV2Orient" (and on stderr); detail, when given, is
// the box's second line.
void ShowMessage(const std::string& text, const std::string& detail = {});

class TMainForm {
 public:
  // FormCreate: content library set-up with the access key, colours, LoadExamList. Throws
  // LoadError when the list cannot be loaded.
  TMainForm(TMainDataModule& data, std::string accessKey);
  ~TMainForm();
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  void SetAboutForm(TAboutForm* about) { about_ = about; }
  void Show();
  GtkWidget* Window() const { return window_; }

 private:
  void Build();
  void SetColours();
  void LoadExamList();
  void RunSelectedExam();
  void DriverEnded(const DriverOutcome& outcome);
  void CloseTimerTimer();
  void FillBuildInfo();
  void About1Click();

  TMainDataModule& data_;
  TAboutForm* about_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* examNameLabel_ = nullptr;
  GtkWidget* grid_ = nullptr;
  GtkListStore* set_ = nullptr;
  GtkWidget* ansCheckbox_ = nullptr;
  GtkWidget* timedCheckbox_ = nullptr;
  guint closeTimer_ = 0;
  std::string startError_;  // why the last run could not start; shown once the window is back
};

}  // namespace zul
