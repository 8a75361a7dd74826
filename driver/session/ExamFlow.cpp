// Blocks, breaks and days: the session operations that open and end blocks, bank the block time
// left over as break time, unlock the exam, run the idle timer, start the day and block timers
// when a page has loaded, and end the day with its end-of-session page.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "DayEndText.h"
#include "Exam.h"
#include "ExamError.h"
#include "ExamFlow.h"
#include "LogRecords.h"
#include "SessionRecords.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
// ---- the start of a day -----------------------------------------------------------------------

bool TExam::StartDay(int32_t& day, std::string& error) {
  ExamGuard hold(lock_);
  started_ = true;
  if (IsDayDiscrepancy()) {
    error = "Day discrepancy";
    return false;
  }
  if (day < 0) throw ExamError("There is no day " + std::to_string(static_cast<int64_t>(day) + 1) + ".");
  dayIndex_ = day;
  const int count = days_.Count();
  const TExamRestartInfo& r = restart_;
  const bool restartDayValid = r.day >= 0 && r.day < count;
  if (r.kind == TExamRestartInfo::kDay && static_cast<int64_t>(lastDayDone_) < count && restartDayValid &&
      !sameDayRestart_ && runMode_ != kRunPlayback &&
      std::chrono::abs(clock_.WallTime() - r.date) < std::chrono::hours(24) && dayIndex_ < count) {
    error = "Same day restart not allowed";
    return false;
  }
  if (r.kind != TExamRestartInfo::kNone) {
    dayIndex_ = r.day;
    LogRecord(r.RestartXml());
  }
  if (r.kind == TExamRestartInfo::kBlock && restartDayValid && r.block >= days_.Items(r.day).BlockCount() &&
      !r.lastDayFinished) {
    // The log ends inside the day's end: its last block ended and no DayEnd followed. The day
    // stays open until its end is completed as the candidate met it (the startexam command goes
    // on to it); marking it ended here would leave it without its DayEnd for good. Its block
    // index stands past the last block, as the end of that block left it.
    day = -1;
    days_.Items(r.day).SetCurrentBlock(r.block);
    EndRanOutBlock();
    return false;
  }
  if (dayIndex_ < 0 || dayIndex_ >= count) {
    if (r.lastDayFinished || count == 0) {
      // The last day ended, as its DayEnd in the log says: what is asked of the ended exam
      // (its score report) sees it so.
      if (count > 0) days_.Items(count - 1).SetEnded(true);
      day = 0;
      error = kExamAlreadyComplete;
      return false;
    }
    day = -1;
    dayIndex_ = count - 1;
    days_.Items(count - 1).SetEnded(true);
    return false;
  }
  TExamDay& today = days_.Items(dayIndex_);
  const int64_t allowance = static_cast<int64_t>(std::max(today.time(), 0)) + std::max(today.allocatedBreakTime(), 0);
  timers_.SetDayRemaining(static_cast<uint32_t>(std::min<int64_t>(allowance * 1000, UINT32_MAX)));
  timers_.SetBreakLimit(static_cast<uint32_t>(std::max(today.allocatedBreakTime(), 0)) * 1000u);
  LogRecord(DayStartRecord(GetPositionAttributes(), today.BlockCount(), GetDateText()));
  EndRanOutBlock();
  return true;
}

void TExam::EndRanOutBlock() {
  ExamGuard hold(lock_);
  TExamRestartInfo& r = restart_;
  const int32_t index = r.ranOutBlock;
  r.ranOutBlock = -1;
  if (index < 0 || r.kind != TExamRestartInfo::kBlock || r.day != dayIndex_ || r.day < 0 || r.day >= days_.Count())
    return;
  TExamDay& day = days_.Items(r.day);
  TExamBlock* block = day.Block(index);
  if (!block) return;
  // The block ends where the candidate stood when its time ran out (the scan replayed the work and
  // the place into it), with the times the restart put back and none of the block's left to bank.
  timers_.SetDayRemaining(r.dayRemaining);
  timers_.SetBreakLimit(static_cast<uint32_t>(std::max(r.breakAllowance, 0)));
  timers_.SetBreakElapsed(static_cast<uint32_t>(std::max(r.breakElapsed, 0)));
  timers_.SetBlockRemaining(0);
  const int current = day.currentBlock();
  day.SetCurrentBlock(index);
  block->SetOpen(true);
  EndBlock();
  // The restart goes on as after a block the candidate ended: the restart block opens next, and
  // no break time counts until its page has loaded.
  timers_.EnableBreakTimer(false);
  day.SetCurrentBlock(current);
}

// ---- opening and ending blocks ----------------------------------------------------------------

bool TExam::OpenNextBlock() {
  std::string record;
  {
    ExamGuard hold(lock_);
    if (dayIndex_ < 0 || dayIndex_ >= days_.Count()) return false;

    // Everything the attempt moves, so that a failed item build leaves the exam where it was:
    // otherwise the next "openblock" would silently skip the block whose items did not load.
    const int32_t savedDayIndex = dayIndex_;
    const TExamRestartInfo savedRestart = restart_;
    const bool blockRestart = restart_.IsBlockRestart();
    if (blockRestart) {
      if (restart_.day < 0 || restart_.day >= days_.Count()) return false;
      dayIndex_ = restart_.day;
    }
    TExamDay& day = days_.Items(dayIndex_);
    const int savedBlockIndex = day.currentBlock();
    if (blockRestart) {
      day.SetCurrentBlock(restart_.block);
    } else {
      if (day.currentBlock() >= 0)
        if (TExamBlock* previous = day.Block(day.currentBlock())) previous->ClearItems();
      day.SetCurrentBlock(day.currentBlock() + 1);
    }
    if (day.currentBlock() < 0 || day.currentBlock() >= day.BlockCount()) {
      if (blockRestart) {  // a restart point outside the day opens nothing
        day.SetCurrentBlock(savedBlockIndex);
        dayIndex_ = savedDayIndex;
      }
      return false;  // past the last block: the index stays there
    }
    TExamBlock& block = *day.Block(day.currentBlock());

    try {
      ApplyRestartTimers();
      PrepareBlockTimer();
      flowHost_->LoadBlockItems(dayIndex_, day.currentBlock(), block);
      // The restart item and page, once the block has its items; one past the last item is the
      // block-end page the candidate was on.
      if (blockRestart && restart_.item >= 0 && restart_.item <= block.ItemCount()) {
        block.SetCurrentItem(restart_.item);
        if (restart_.subitem >= 0 && !block.PastEnd()) block.CurrentItem()->SetPageIndex(restart_.subitem);
      }
    } catch (...) {
      day.SetCurrentBlock(savedBlockIndex);
      dayIndex_ = savedDayIndex;
      restart_ = savedRestart;
      throw;
    }
    block.SetOpen(true);
    restart_.Reset();
    SetLaterBlocksTime();
    record = ExamBlockOpenRecord(block.id(), GetPositionAttributes(), block.numQuestions(),
                                 flowHost_->WorkstationInformation());
  }
  LogRecord(record);
  return true;
}

void TExam::EndBlock() {
  // Tested and changed under one hold of the lock: of two concurrent end requests exactly one
  // scores the block and writes its end record.
  ExamGuard hold(lock_);
  TExamBlock* block = CurrentBlock();
  if (!block || !block->open()) return;

  // An item application still runs: its end will find the block closed and charge nothing, so the
  // block and the day are charged here for the run so far (the block's time is banked below, and
  // the run's time must not come back as break time) and the day's clock goes on between blocks
  // as it does without a run. The block's clock stays off.
  if (timers_.IsAppDurEnabled()) {
    timers_.EnableAppDurTimer(false);
    ChargeAppRun(timers_.AppDurElapsed());
    TExamDay* day = CurrentDay();
    if (day && day->isTimed() && !day->ended()) timers_.EnableDayTimer(true);
  }

  std::optional<BlockScore> score;
  if (scoring_ && block->scored()) {
    flowHost_->ScoreBlock(*block);
    score = BlockScore{block->numRight(), block->numWrong()};
  }
  LogRecord(ExamBlockEndRecord(block->id(), GetPositionAttributes(), score, block->numQuestions(),
                               flowHost_->WorkstationInformation()));

  block->SetOpen(false);
  timers_.EnableBlockTimer(false);
  uint32_t banked = BankedBreakMs(timers_.BlockTimeRemaining(), timers_.NoTimers());
  timers_.SetBreakLimit(timers_.BreakLimit() + banked);
  timers_.SetBlockRemaining(0);
  if (block->breakAfter()) timers_.EnableBreakTimer(true);
  reports_.LogStatusCommand("block_closed", "");
  block->ClearItems();
}

// ---- between blocks: breaks and the lock --------------------------------------------------------

void TExam::StartBreak() {
  ExamGuard hold(lock_);
  LogRecord(StartBreakRecord(GetPositionAttributes()));
  RequireAuthentication();
  timers_.EnableStartBreakTimer(false);
  timers_.EnableBreakTimer(true);
}

void TExam::StartUnauthorizedBreak() {
  ExamGuard hold(lock_);
  LogRecord(UnauthorizedBreakRecord(GetPositionAttributes()));
  RequireAuthentication();
}

void TExam::OfferBreak() {
  ExamGuard hold(lock_);
  timers_.ResetStartBreak();
  timers_.EnableStartBreakTimer(true);
  timers_.EnableBreakTimer(true);
}

void TExam::HoldLockedBreak() {
  ExamGuard hold(lock_);
  timers_.EnableBreakTimer(false);
  StopIdleTimer();
}

void TExam::ReturnFromBreak() {
  ExamGuard hold(lock_);
  timers_.EnableStartBreakTimer(false);
  if (locked_ && examInfo_.CIN.empty()) locked_ = false;
}

bool TExam::IsDayOver() {
  ExamGuard hold(lock_);
  TExamDay* day = CurrentDay();
  if (!day) throw ExamError("There is no current day.");
  return day->currentBlock() >= day->BlockCount() - 1 || timers_.IsDayExpired();
}

void TExam::PageLoaded() {
  ExamGuard hold(lock_);
  if (!timers_.IsDayEnabled()) EnableDayTimer();
  if (!timers_.IsBlockEnabled()) StartBlockOrBreakTimer();
}

void TExam::PlaybackGoto(int32_t day, int block, int item, int subitem) {
  ExamGuard hold(lock_);
  TExamDay& examDay = days_.Items(day);
  TExamBlock& b = *examDay.Block(block);
  dayIndex_ = day;
  examDay.SetCurrentBlock(block);
  b.SetOpen(true);
  timers_.SetBlockRemaining(static_cast<uint32_t>(b.definedTime()) * 1000u);
  b.SetCurrentItem(item);
  b.ItemList().Items(item).SetSubItemIndex(subitem);
  locked_ = false;
}

// ---- the end of the day -----------------------------------------------------------------------

std::string TExam::EndDay() {
  // One end at a time, without the exam lock while the launcher is told: a second end request
  // waits here and then finds the page built, so DayEnd and "/sessionComplete" happen once.
  lock_.RequireNotHeld("EndDay");
  std::lock_guard<std::mutex> oneEnd(endDayMutex_);
  {
    ExamGuard hold(lock_);
    if (!endPage_.empty()) {
      timers_.EnableDayTimer(false);
      return endPage_;
    }
    // No day was started (or the start was refused): there is no session to complete.
    TExamDay* day = CurrentDay();
    if (!day) throw ExamError("There is no current day.");
    timers_.EnableDayTimer(false);
    if (!day->ended()) {
      day->SetEnded(true);
      LogRecord(DayEndRecord(GetPositionAttributes(), day->BlockCount(), GetDateText()));
    }
    if (dayIndex_ == days_.Count() - 1) LogRecord(ExamCompleteRecord());
  }
  Launcher().SessionComplete();  // a failure raises: the next attempt builds the page again

  std::optional<std::string> page;
  if (runMode_ == kRunOrientation) page = flowHost_->ReadProgramFile(kOrientationEndPage);
  if (!page) page = flowHost_->ReadPage(kShutdownPage);
  if (!page) throw ExamError("The end-of-session page cannot be read.");

  ExamGuard hold(lock_);
  EndPageValues values;
  values.scoring = scoring_;
  values.percentCorrect = GetPercentCorrect();
  values.date = GetDateText();
  values.examTitle = examInfo_.ExamTitle;
  values.candidateName = examInfo_.CandidateName;
  values.centerId = examInfo_.CenterID;
  values.schedulingId = flowHost_->SchedulingId();
  values.lastDay = dayIndex_ == days_.Count() - 1;
  endPage_ = FillEndPage(*page, values);
  return endPage_;
}

std::string TExam::EndPage() {
  ExamGuard hold(lock_);
  return endPage_;
}

double TExam::GetPercentCorrect() {
  if (!scoring_) return 0;
  ExamGuard hold(lock_);
  TExamDay* day = CurrentDay();
  if (!day) return 0;
  int64_t right = 0, wrong = 0;
  for (int i = 0; i < day->BlockCount(); ++i) {
    TExamBlock& block = *day->Block(i);
    if (!block.scored()) continue;
    if (block.numRight() == 0 && block.numWrong() == 0) flowHost_->ScoreBlock(block);
    right += block.numRight();
    wrong += block.numWrong();
  }
  if (right + wrong == 0) return 0;
  return static_cast<double>(right) / static_cast<double>(right + wrong) * 100.0;
}

// ---- identity check ---------------------------------------------------------------------------

bool TExam::CheckCIN(const AnswerFields& fields) {
  if (examInfo_.CIN.empty()) return true;
  if (UpperInLocale(FieldValue(fields, "CIN")) == UpperInLocale(examInfo_.CIN)) return true;
  // The refused code is not recorded: it may be the right code mistyped by one character.
  LogError(kRefusedCinMessage);
  return false;
}

bool TExam::Authenticate(const AnswerFields& fields) {
  ExamGuard hold(lock_);
  if (!examInfo_.CIN.empty()) {
    // A log keeps no identity code: in playback the recorded identity check is replayed by its
    // recorded outcome.
    if (runMode_ != kRunPlayback ? !CheckCIN(fields) : refuseNextCheck_.exchange(false)) {
      if (runMode_ == kRunPlayback) LogError(kRefusedCinMessage);
      return false;
    }
    LogRecord(ExamUnlockedRecord(GetPositionAttributes()));
  }
  locked_ = false;
  return true;
}

std::string TExam::GetAuthenticatePage() {
  ExamGuard hold(lock_);
  if (authenticatePage_.empty()) {
    std::optional<std::string> page = flowHost_->ReadPage(kAuthenticationPage);
    if (!page) throw ExamError("The authentication page cannot be read.");
    authenticatePage_ = FillAuthenticatePage(*page, examInfo_.CandidateName);
  }
  return authenticatePage_;
}

// ---- idle timer -------------------------------------------------------------------------------

void TExam::ResetIdleTimer() {
  ExamGuard hold(lock_);
  timers_.ResetIdle();
}

void TExam::StopIdleTimer() {
  ExamGuard hold(lock_);
  timers_.EnableIdleTimer(false);
}

void TExam::StartIdleTimer() {
  ExamGuard hold(lock_);
  if (timers_.IdleTimeRemaining() > 0 && !locked_) timers_.EnableIdleTimer(true);
}

// ---- day and block timers ---------------------------------------------------------------------

void TExam::EnableDayTimer() {
  ExamGuard hold(lock_);
  TExamDay* day = CurrentDay();
  // An ended day's clock stays stopped: a page that reports its load after the end of the session
  // (an end page may) must not start it again.
  if (!day || day->ended() || !day->isTimed() || timers_.DayTimeRemaining() == 0) return;
  if (restart_.IsBlockRestart()) timers_.SetDayRemaining(restart_.dayRemaining);
  std::string record = EnableDayTimerRecord(GetPositionAttributes());
  timers_.EnableDayTimer(true);
  LogRecord(record);
}

void TExam::StartBlockOrBreakTimer() {
  ExamGuard hold(lock_);
  TExamBlock* block = CurrentBlock();
  // A page loaded after its block ended (a break or block-end page) starts nothing: the block's
  // time was banked at its end, and its timer would only expire with no block open.
  if (!block || !block->open()) return;
  if (block->timed()) {
    // The block's time ran out: it stays out until the block ends, and the time until then counts
    // as break time, as the expiry left it. Started again the timer would only expire again.
    if (timers_.IsBlockExpired()) return;
    timers_.EnableBlockTimer(true);
    timers_.EnableBreakTimer(false);
  } else {
    timers_.EnableBreakTimer(true);  // an untimed block counts as break time
  }
}

void TExam::ChargeAppRun(uint32_t elapsed) {
  ExamGuard hold(lock_);
  const uint32_t block = timers_.BlockTimeRemaining();
  const uint32_t day = timers_.DayTimeRemaining();
  // The day is charged no more than what was left of the block, as at a run's end in its block.
  const uint32_t charge = elapsed < block ? elapsed : block;
  timers_.SetBlockRemaining(block - charge);
  timers_.SetDayRemaining(day < charge ? 0 : day - charge);
}

void TExam::PrepareBlockTimer() {
  ExamGuard hold(lock_);
  TExamBlock* block = CurrentBlock();
  if (!block || !block->timed()) return;
  uint32_t reset = restart_.IsBlockRestart() ? restart_.blockRemaining
                                             : static_cast<uint32_t>(std::max(block->time(), 0)) * 1000u;
  timers_.SetBlockResetValue(reset);
  timers_.ResetBlock();
}

void TExam::ApplyRestartTimers() {
  ExamGuard hold(lock_);
  if (!restart_.IsBlockRestart()) return;
  if (TExamBlock* block = CurrentBlock()) block->SetTime(static_cast<int>(restart_.blockRemaining / 1000));
  timers_.SetBreakLimit(static_cast<uint32_t>(std::max(restart_.breakAllowance, 0)));
  timers_.SetBreakElapsed(static_cast<uint32_t>(std::max(restart_.breakElapsed, 0)));
  timers_.SetDayRemaining(restart_.dayRemaining);
}

void TExam::SetLaterBlocksTime() {
  ExamGuard hold(lock_);
  TExamDay* day = CurrentDay();
  if (!day) return;
  int64_t seconds = 0;
  for (int i = std::max(day->currentBlock() + 1, 0); i < day->BlockCount(); ++i)
    seconds += day->Block(i)->definedTime();
  timers_.SetLaterBlocksTime(static_cast<int32_t>(std::min<int64_t>(seconds * 1000, INT32_MAX)));
}

bool TExam::IsDayDiscrepancy() {
  if (expectedDay_ == 0 || runMode_ == kRunPlayback) return false;
  if (static_cast<int64_t>(lastDayDone_) <= days_.Count() - 1) {
    if (static_cast<int64_t>(lastDayDone_) + 1 == expectedDay_) return false;
    // A day whose end is still to be completed (its time ran out, or its last block ended): the
    // next day's number is accepted too, and the start completes that end before any day starts.
    const TExamRestartInfo& r = restart_;
    const bool endPending = r.kind == TExamRestartInfo::kBlock && r.day >= 0 && r.day < days_.Count() &&
                            r.block >= days_.Items(r.day).BlockCount() && !r.lastDayFinished;
    return !(endPending && static_cast<int64_t>(lastDayDone_) + 2 == expectedDay_);
  }
  return false;
}

}  // namespace zul
