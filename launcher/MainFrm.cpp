#include "MainFrm.h"

#include <dirent.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "AboutDlg.h"
#include "AppPath.h"
#include "FileVersion.h"
#include "MainDM.h"
#include "swm.h"

namespace zul {

namespace {

constexpr const char* kCaption = "VEXA V2 Orientation";
constexpr const char* kIndexItem = "OrientIndex.xml";
constexpr size_t kDescriptionChars = 100;

enum Column { kName = 0, kDescription = 1 };

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The content library file; its name was chosen on a system that ignores letter case.
bool ContentLibraryIn(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(folder.c_str()), &::closedir);
  if (!d) return false;
  while (dirent* e = ::readdir(d.get()))
    if (::strcasecmp(e->d_name, "ZULDC.dll") == 0) return true;
  return false;
}

// The first n characters of UTF-8 text (a stray byte counts as one character).
std::string FirstChars(const std::string& s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

std::string RequiredAttr(xmlNode* node, const char* name, const char* where) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!v) throw LoadError(std::string(kIndexItem) + ": " + where + " has no attribute \"" + name + "\"");
  std::string text(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return text;
}

GtkWidget* Label(const char* text, const char* cssClass = nullptr) {
  GtkWidget* l = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
  if (cssClass) gtk_style_context_add_class(gtk_widget_get_style_context(l), cssClass);
  return l;
}

void SetCursor(GtkWidget* window, const char* name) {
  GdkWindow* w = gtk_widget_get_window(window);
  if (!w) return;
  GdkCursor* c = name ? gdk_cursor_new_from_name(gdk_window_get_display(w), name) : nullptr;
  gdk_window_set_cursor(w, c);
  if (c) g_object_unref(c);
}

}  // namespace

void ShowMessage(const std::string& text, const std::string& detail) {
  std::fprintf(stderr, "VexaV2Orient: %s%s%s\n", text.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stderr);
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                          text.c_str());
  if (!detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "VexaV2Orient");
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

OrientIndex ParseOrientIndex(const std::string& text) {
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), kIndexItem, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  if (!doc) {
    const xmlError* e = xmlGetLastError();
    std::string why = e && e->message ? e->message : "not well-formed";
    while (!why.empty() && why.back() == '\n') why.pop_back();
    throw LoadError(std::string(kIndexItem) + " cannot be read: " + why);
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) throw LoadError(std::string(kIndexItem) + " has no root element");
  OrientIndex index;
  index.exam = RequiredAttr(root, "exam", "the root element");
  for (xmlNode* n = root->children; n; n = n->next) {
    // The node name as written: a prefixed x:Map is not a Map.
    const bool prefixed = n->ns && n->ns->prefix;
    if (n->type != XML_ELEMENT_NODE || prefixed || xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>("Map")) != 0)
      continue;
    OrientMap map;
    map.name = RequiredAttr(n, "name", "a Map");
    map.description = FirstChars(RequiredAttr(n, "description", "a Map"), kDescriptionChars);
    index.maps.push_back(std::move(map));
  }
  return index;
}

int32_t ReadContentRaw(const std::string& name, const uint8_t** buffer) {
  return SWMProc(name.c_str(), 1, buffer);
}

std::string ReadContent(const std::string& name) {
  const uint8_t* buffer = nullptr;
  int32_t len = ReadContentRaw(name, &buffer);
  if (len < 0) throw LoadError(name + " cannot be read");
  if (len == 0) {
    std::string why = SWMLastError();
    if (!why.empty()) throw LoadError(name + " cannot be read: " + why);
    return {};
  }
  std::string text(reinterpret_cast<const char*>(buffer), static_cast<size_t>(len));
  return text.substr(0, text.find('\0'));
}

TMainForm::TMainForm(TMainDataModule& data, std::string accessKey) : data_(data) {
  // The library keeps the key; our copy is wiped at once.
  init3(accessKey.c_str());
  char* key = accessKey.data();
  resetSWM(&key);
  Build();
  SetColours();
  LoadExamList();
}

TMainForm::~TMainForm() {
  if (closeTimer_) g_source_remove(closeTimer_);
  if (window_) gtk_widget_destroy(window_);
  if (set_) g_object_unref(set_);
}

void TMainForm::Build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kCaption);
  gtk_window_set_default_size(GTK_WINDOW(window_), 564, 383);
  gtk_widget_set_size_request(window_, 564, 383);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_widget_set_name(window_, "MainForm");
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<TMainForm*>(self)->window_ = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   this);

  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), outer);

  // MainMenu1: File > Exit, Help > About.
  GtkWidget* menu = gtk_menu_bar_new();
  auto addMenu = [menu](const char* title) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(title);
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return sub;
  };
  auto addItem = [this](GtkWidget* sub, const char* title, void (*handler)(GtkMenuItem*, gpointer)) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(title);
    g_signal_connect(item, "activate", G_CALLBACK(handler), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(sub), item);
  };
  addItem(addMenu("_File"), "E_xit", +[](GtkMenuItem*, gpointer self) {
    gtk_widget_destroy(static_cast<TMainForm*>(self)->window_);
  });
  addItem(addMenu("_Help"), "_About", +[](GtkMenuItem*, gpointer self) {
    static_cast<TMainForm*>(self)->About1Click();
  });
  gtk_box_pack_start(GTK_BOX(outer), menu, FALSE, FALSE, 0);

  // Panel2: the exam's name above "Choose Exam".
  GtkWidget* panel2 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_set_name(panel2, "Panel2");
  gtk_widget_set_size_request(panel2, -1, 83);
  gtk_widget_set_valign(panel2, GTK_ALIGN_FILL);
  GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(panel2), spacer, TRUE, TRUE, 0);
  examNameLabel_ = Label("<>", "exam-name");
  gtk_box_pack_start(GTK_BOX(panel2), examNameLabel_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(panel2), Label("Choose Exam", "panel-text"), FALSE, FALSE, 4);
  gtk_container_set_border_width(GTK_CONTAINER(panel2), 8);
  gtk_box_pack_start(GTK_BOX(outer), panel2, FALSE, FALSE, 0);

  // TDFGrid over TDFSet: only the description shows, without a header.
  set_ = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
  grid_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(set_));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(grid_), FALSE);
  gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(grid_), GTK_TREE_VIEW_GRID_LINES_NONE);
  GtkCellRenderer* cell = gtk_cell_renderer_text_new();
  gtk_cell_renderer_set_fixed_size(cell, -1, 22);
  gtk_tree_view_append_column(GTK_TREE_VIEW(grid_),
                              gtk_tree_view_column_new_with_attributes("Description", cell, "text", kDescription, nullptr));
  g_signal_connect(grid_, "row-activated", G_CALLBACK(+[](GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer self) {
                     static_cast<TMainForm*>(self)->RunSelectedExam();
                   }),
                   this);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_ALWAYS, GTK_POLICY_ALWAYS);
  gtk_container_add(GTK_CONTAINER(scroll), grid_);
  gtk_box_pack_start(GTK_BOX(outer), scroll, TRUE, TRUE, 0);

  // Panel1: the options and the two buttons at the bottom right.
  GtkWidget* panel1 = gtk_grid_new();
  gtk_widget_set_name(panel1, "Panel1");
  gtk_widget_set_size_request(panel1, -1, 92);
  gtk_container_set_border_width(GTK_CONTAINER(panel1), 8);
  gtk_grid_set_row_spacing(GTK_GRID(panel1), 4);
  gtk_grid_set_column_spacing(GTK_GRID(panel1), 8);
  gtk_grid_attach(GTK_GRID(panel1), Label("Options", "options"), 0, 0, 1, 1);
  ansCheckbox_ = gtk_check_button_new_with_mnemonic("Enable \"_Show Answer\" Button");
  timedCheckbox_ = gtk_check_button_new_with_mnemonic("_Timed Exam");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ansCheckbox_), FALSE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(timedCheckbox_), TRUE);
  gtk_grid_attach(GTK_GRID(panel1), ansCheckbox_, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(panel1), timedCheckbox_, 0, 2, 1, 1);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_hexpand(buttons, TRUE);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_valign(buttons, GTK_ALIGN_END);
  GtkWidget* run = gtk_button_new_with_mnemonic("_Run Exam");
  GtkWidget* close = gtk_button_new_with_mnemonic("_Close");
  for (GtkWidget* b : {run, close}) {
    gtk_widget_set_size_request(b, 89, 25);
    gtk_box_pack_start(GTK_BOX(buttons), b, FALSE, FALSE, 0);
  }
  g_signal_connect(run, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<TMainForm*>(self)->RunSelectedExam();
                   }),
                   this);
  g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     gtk_widget_destroy(static_cast<TMainForm*>(self)->window_);
                   }),
                   this);
  gtk_grid_attach(GTK_GRID(panel1), buttons, 1, 1, 1, 2);
  gtk_box_pack_start(GTK_BOX(outer), panel1, FALSE, FALSE, 0);
}

void TMainForm::SetColours() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "#MainForm { font-family: Tahoma, sans-serif; font-size: 13px; }"
                                  "#MainForm, #Panel1, #Panel2 { background-color: rgb(56,82,164); }"
                                  "#Panel1 label, #Panel2 label { color: rgb(252,252,252); }"
                                  "label.exam-name { font-weight: bold; font-size: 16px; }"
                                  "label.options { font-weight: bold; }"
                                  // The chosen row keeps the theme's selection colours.
                                  "#MainForm treeview:not(:selected) { background-color: white; color: black; }"
                                  "#MainForm button label { color: black; }"
                                  "#MainForm menubar > menuitem > label { color: rgb(252,252,252); }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void TMainForm::LoadExamList() {
  gtk_list_store_clear(set_);
  const std::string dir = AppPath();
  init2(dir.c_str());
  init1("pool", "res");
  if (!FileExists(dir + "pool.res")) throw LoadError("the content pool pool.res is not in " + dir);
  if (!ContentLibraryIn(dir)) throw LoadError("the content library ZULDC.dll is not in " + dir);
  OrientIndex index = ParseOrientIndex(ReadContent(kIndexItem));

  gtk_label_set_text(GTK_LABEL(examNameLabel_), index.exam.c_str());
  data_.SetExamName(index.exam);
  for (const OrientMap& map : index.maps) {
    GtkTreeIter row;
    gtk_list_store_append(set_, &row);
    gtk_list_store_set(set_, &row, kName, map.name.c_str(), kDescription, map.description.c_str(), -1);
  }
  GtkTreeIter first;
  if (gtk_tree_model_get_iter_first(GTK_TREE_MODEL(set_), &first))
    gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(grid_)), &first);
  std::fprintf(stderr, "VexaV2Orient: %zu exams listed for \"%s\"\n", index.maps.size(), index.exam.c_str());
}

void TMainForm::Show() {
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(grid_);
  if (GtkTreePath* p = gtk_tree_path_new_first(); p) {
    if (gtk_tree_model_iter_n_children(GTK_TREE_MODEL(set_), nullptr) > 0)
      gtk_tree_view_set_cursor(GTK_TREE_VIEW(grid_), p, nullptr, FALSE);
    gtk_tree_path_free(p);
  }
}

void TMainForm::RunSelectedExam() {
  if (data_.Running()) return;
  std::string name;
  GtkTreeModel* model = nullptr;
  GtkTreeIter row;
  if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(grid_)), &model, &row)) {
    gchar* n = nullptr;
    gtk_tree_model_get(model, &row, kName, &n, -1);
    if (n) name = n;
    g_free(n);
  }
  if (name.empty()) return;
  const std::string dir = AppPath();
  if (!FileExists(dir + "pool.res")) {
    ShowMessage("Pool not found.", dir + "pool.res");
    return;
  }
  data_.SetExamDir(dir);
  data_.SetMapName(name);
  SetCursor(window_, "wait");
  gtk_widget_hide(window_);
  data_.SetAllowAnswers(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ansCheckbox_)));
  data_.SetTimed(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(timedCheckbox_)));
  data_.StartExam([this](const DriverOutcome& outcome) { DriverEnded(outcome); });
}

void TMainForm::DriverEnded(const DriverOutcome& outcome) {
  startError_ = outcome.started ? std::string() : outcome.error;
  // CloseTimer: the window comes back 500 ms after the driver's end.
  if (closeTimer_) g_source_remove(closeTimer_);
  closeTimer_ = g_timeout_add(500, +[](gpointer self) -> gboolean {
    auto* form = static_cast<TMainForm*>(self);
    form->closeTimer_ = 0;
    form->CloseTimerTimer();
    return G_SOURCE_REMOVE;
  }, this);
}

void TMainForm::CloseTimerTimer() {
  if (!window_) return;
  gtk_widget_show(window_);
  gtk_widget_grab_focus(grid_);
  SetCursor(window_, nullptr);
  std::fprintf(stderr, "VexaV2Orient: window shown\n");
  if (!startError_.empty()) {
    std::string why;
    why.swap(startError_);
    ShowMessage("The exam driver cannot be started", why);
  }
}

void TMainForm::FillBuildInfo() {
  if (!about_) return;
  std::string build = GetFileVersion(AppPath() + "ZUL");
  const uint8_t* buffer = nullptr;
  int32_t len = ReadContentRaw("DCVERSION", &buffer);
  std::string build2;
  if (len > 0 && buffer) {
    build2.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(len));
    build2 = build2.substr(0, build2.find('\0'));
  }
  about_->SetBuild(build, build2);
  std::fprintf(stderr, "VexaV2Orient: about: driver \"%s\", content \"%s\"\n", build.c_str(), build2.c_str());
}

void TMainForm::About1Click() {
  FillBuildInfo();
  if (about_) about_->ShowModal(GTK_WINDOW(window_));
}

}  // namespace zul
