#pragma once
// The answer a page block may carry: the candidate's selection in a list or table option set, or
// the text of a free-text option set. Values are stored as given; the writers escape them.
#include <memory>
#include <string>
#include <vector>

namespace zul {

class TAnswer {
 public:
  virtual ~TAnswer() = default;

  const std::string& id() const { return id_; }
  bool complete() const { return complete_; }
  void SetId(std::string id) { id_ = std::move(id); }
  void SetComplete(bool complete) { complete_ = complete; }

  // Appends the answer's XML lines (without line ends) to lines.
  virtual void WriteXml(std::vector<std::string>& lines) const = 0;
  virtual bool IsCorrect() const { return false; }
  // Sets the answer to its key (the show-answer feature); `complete` is left as it is.
  virtual void ApplyKey() {}
  virtual std::string GetKey() const { return {}; }
  virtual std::unique_ptr<TAnswer> Clone() const = 0;

 private:
  std::string id_;
  bool complete_ = false;
};

// One option of a multiple-choice answer. Label and flag are kept apart so that a label holding
// "true" or "=" is never mistaken for the flag.
struct McqOption {
  std::string label;
  bool checked = false;
  bool operator==(const McqOption&) const = default;
};

class TMCQAnswer : public TAnswer {
 public:
  int maxResponses() const { return maxResponses_; }
  int minResponses() const { return minResponses_; }
  const std::string& key() const { return key_; }
  const std::vector<McqOption>& options() const { return options_; }
  void SetMaxResponses(int n) { maxResponses_ = n; }
  void SetMinResponses(int n) { minResponses_ = n; }
  void SetKey(std::string key) { key_ = std::move(key); }

  // The factory lists the options of an option set that carries a key, unselected.
  void AddOption(std::string label, bool checked = false);
  // Clears every selection; the options stay.
  void ClearSelection();
  // Selects the option with exactly this label, appending it when it is not listed.
  void Select(const std::string& label);
  // Number of selected options.
  int CheckedCount() const;

  void WriteXml(std::vector<std::string>& lines) const override;
  // Correct when every selected label occurs in the key and as many options are selected as
  // `maxResponses` says: with `maxResponses` 0, exactly when nothing is selected. Empty labels
  // never count.
  bool IsCorrect() const override;
  void ApplyKey() override;
  std::string GetKey() const override { return key_; }
  std::unique_ptr<TAnswer> Clone() const override { return std::make_unique<TMCQAnswer>(*this); }

 private:
  std::vector<McqOption> options_;
  int maxResponses_ = 0;
  int minResponses_ = 0;
  std::string key_;
};

class TFreeTextAnswer : public TAnswer {
 public:
  const std::string& text() const { return text_; }
  int size() const { return size_; }
  void SetText(std::string text) { text_ = std::move(text); }
  void SetSize(int size) { size_ = size; }

  void WriteXml(std::vector<std::string>& lines) const override;
  std::unique_ptr<TAnswer> Clone() const override { return std::make_unique<TFreeTextAnswer>(*this); }

 private:
  std::string text_;
  int size_ = 0;
};

}  // namespace zul
