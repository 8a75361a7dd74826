#include "DebugWindow.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "BrowserFrm.h"
#include "LauncherCalls.h"

namespace zul {
namespace {

const char* const kTabs[5] = {"Item XML", "Item Review XML", "Timer XML", "Item HTML", "Timing"};
enum Tab { kItemXml, kItemReview, kTimerXml, kItemHtml, kTiming };

// Work for the main thread that does nothing once the window is gone.
template <typename Fn>
void OnMainThread(std::weak_ptr<void> alive, Fn fn) {
  struct Call {
    std::weak_ptr<void> alive;
    Fn fn;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        if (!call->alive.expired()) call->fn();
        return G_SOURCE_REMOVE;
      },
      new Call{std::move(alive), std::move(fn)}, +[](gpointer data) { delete static_cast<Call*>(data); });
}

void SetText(GtkTextBuffer* buffer, const std::string& text) {
  gtk_text_buffer_set_text(buffer, text.c_str(), static_cast<int>(text.size()));
}

GtkWidget* MenuItem(GtkWidget* menu, const char* label, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  if (action)
    g_signal_connect_swapped(item, "activate", G_CALLBACK(+[](std::function<void()>* a) { (*a)(); }), action);
  return item;
}

GtkWidget* TopMenu(GtkWidget* bar, const char* label) {
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(label);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

}  // namespace

std::string TimingLine(const std::string& label, double milliseconds) {
  // The general format with 15 significant digits; an exponent is written "E-5", not "e-05".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", milliseconds);
  std::string number = buf;
  const auto e = number.find('e');
  if (e != std::string::npos) {
    const int exponent = std::atoi(number.c_str() + e + 1);
    number = number.substr(0, e) + "E" + (exponent < 0 ? "-" : "") + std::to_string(std::abs(exponent));
  }
  return label + " " + number + " milliseconds";
}

TMainZULForm::TMainZULForm(TBrowserForm& browser) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, "Exam Driver");
  gtk_window_set_default_size(w, 560, 437);
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  // Closing the window hides it; the exam goes on.
  g_signal_connect_swapped(window_, "delete-event", G_CALLBACK(+[](TMainZULForm* self) -> gboolean {
                             self->Hide();
                             return TRUE;
                           }),
                           this);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);

  // MainMenu1. The actions live as long as the window.
  auto* exit = new std::function<void()>([this] { Exit1Click(); });
  auto* end = new std::function<void()>([this] { EndBtnClick(); });
  g_object_set_data_full(G_OBJECT(window_), "zul-exit", exit, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_object_set_data_full(G_OBJECT(window_), "zul-end", end, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  GtkWidget* bar = gtk_menu_bar_new();
  MenuItem(TopMenu(bar, "_File"), "E_xit", exit);
  MenuItem(TopMenu(bar, "_Driver"), "_End Exam", end);
  TopMenu(bar, "De_bug");
  MenuItem(TopMenu(bar, "_Tools"), "_Calipers", nullptr);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

  // The tool bar: SpeedButton1 (no action), SpeedButton2 (item review), SpeedButton3 (timer).
  GtkWidget* tools = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  GtkWidget* b1 = gtk_button_new_with_label("Item");
  GtkWidget* b2 = gtk_button_new_with_label("Item Review");
  GtkWidget* b3 = gtk_button_new_with_label("Timer");
  for (GtkWidget* b : {b1, b2, b3}) {
    gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
    gtk_box_pack_start(GTK_BOX(tools), b, FALSE, FALSE, 0);
  }
  gtk_widget_set_name(b2, "SpeedButton2");
  gtk_widget_set_name(b3, "SpeedButton3");
  g_signal_connect_swapped(b2, "clicked", G_CALLBACK(+[](TMainZULForm* self) { self->ItemReviewBtnClick(); }), this);
  g_signal_connect_swapped(b3, "clicked", G_CALLBACK(+[](TMainZULForm* self) { self->TimerBtnClick(); }), this);
  gtk_box_pack_start(GTK_BOX(box), tools, FALSE, FALSE, 0);

  // PageControl1: one memo a tab, "Timing" active at start.
  GtkWidget* pages = gtk_notebook_new();
  for (int i = 0; i < 5; ++i) {
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
    GtkWidget* memo = gtk_text_view_new();
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(memo), TRUE);
    if (i == kTiming) gtk_text_view_set_editable(GTK_TEXT_VIEW(memo), FALSE);
    memos_[i] = gtk_text_view_get_buffer(GTK_TEXT_VIEW(memo));
    gtk_container_add(GTK_CONTAINER(scroll), memo);
    gtk_notebook_append_page(GTK_NOTEBOOK(pages), scroll, gtk_label_new(kTabs[i]));
  }
  gtk_box_pack_start(GTK_BOX(box), pages, TRUE, TRUE, 0);
  gtk_widget_show_all(box);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(pages), kTiming);

  // FormCreate shows the browser form, with the hourglass while it does so.
  GdkWindow* root = gdk_get_default_root_window();
  GdkCursor* wait = root ? gdk_cursor_new_from_name(gdk_window_get_display(root), "wait") : nullptr;
  if (wait) gdk_window_set_cursor(root, wait);
  browser.Show();
  if (wait) {
    gdk_window_set_cursor(root, nullptr);
    g_object_unref(wait);
  }
}

TMainZULForm::~TMainZULForm() {
  alive_.reset();
  if (window_) gtk_widget_destroy(window_);
}

void TMainZULForm::Hide() {
  visible_ = false;
  gtk_widget_hide(window_);
}

void TMainZULForm::ShowMinimised() {
  gtk_widget_show(window_);
  gtk_window_iconify(GTK_WINDOW(window_));
  visible_ = true;
}

GtkTextBuffer* TMainZULForm::Memo(int index) const { return memos_[index]; }

std::string TMainZULForm::MemoText(const std::string& tab) const {
  for (int i = 0; i < 5; ++i) {
    if (tab != kTabs[i]) continue;
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(memos_[i], &a, &b);
    gchar* text = gtk_text_buffer_get_text(memos_[i], &a, &b, FALSE);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  return {};
}

void TMainZULForm::AddTiming(const std::string& label, double milliseconds) {
  // Connection threads call this; the memo is only touched on the main thread, and a line whose
  // window was hidden meanwhile is dropped there.
  if (!visible_) return;
  std::string line = TimingLine(label, milliseconds);
  OnMainThread(alive_, [this, line = std::move(line)] { AppendTiming(line); });
}

void TMainZULForm::AppendTiming(const std::string& line) {
  if (!visible_) return;
  GtkTextBuffer* memo = Memo(kTiming);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(memo, &end);
  const std::string text = (gtk_text_buffer_get_char_count(memo) > 0 ? "\n" : "") + line;
  gtk_text_buffer_insert(memo, &end, text.c_str(), static_cast<int>(text.size()));
}

void TMainZULForm::TimerBtnClick() {
  const std::string base = source_.examURL ? source_.examURL() : std::string();
  if (base.empty()) return;
  // The request goes through the command server like a page's, off the main thread: the answer
  // is shown when it comes.
  std::weak_ptr<void> alive = alive_;
  std::thread([this, alive, url = base + "status?command=timing"] {
    std::string text;
    try {
      text = HttpGet(url, HttpTimeouts{2000, 10000});
    } catch (const std::exception& e) {
      text = std::string("The timer status cannot be read: ") + e.what();
    }
    OnMainThread(alive, [this, text] { SetText(Memo(kTimerXml), text); });
  }).detach();
}

void TMainZULForm::ItemReviewBtnClick() {
  std::string text;
  try {
    text = source_.itemReview ? source_.itemReview() : std::string();
  } catch (const std::exception& e) {
    text = e.what();
  }
  SetText(Memo(kItemReview), text);
}

}  // namespace zul
