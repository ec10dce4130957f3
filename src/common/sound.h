#pragma once
// The beep seam. Beep(frequency, duration) plays a system sound chosen by
// the frequency; the duration is ignored. Callers include the acquisition
// thread (the QRS beep), so implementations must return at once.

#include <atomic>
#include <mutex>
#include <vector>

namespace zorv {

enum class SystemSound { Exclamation, Error, Information, Question, DefaultBeep };

// Up to 500 exclamation, up to 700 error, up to 800 information, up to 1000
// question, above 1000 the default beep.
SystemSound SoundForFrequency(int frequency);
const char* SystemSoundName(SystemSound sound);

class Sound {
  public:
    virtual ~Sound() = default;
    void Beep(int frequency, int durationMs) { Play(SoundForFrequency(frequency), durationMs); }

  protected:
    virtual void Play(SystemSound sound, int durationMs) = 0;
};

// Keeps the sounds asked for as counts, for a window thread to play: Beep
// from any thread (the acquisition thread's QRS beep included) is one
// atomic increment, with no allocation and no waiting.
class DeferredSound : public Sound {
  public:
    // Sounds of a kind asked for since the last call (window thread).
    int TakePending(SystemSound sound) {
        return pending_[static_cast<int>(sound)].exchange(0, std::memory_order_acq_rel);
    }

  protected:
    void Play(SystemSound sound, int) override {
        pending_[static_cast<int>(sound)].fetch_add(1, std::memory_order_acq_rel);
    }

  private:
    std::atomic<int> pending_[5] = {};
};

// Plays nothing (tools, headless runs).
class SilentSound final : public Sound {
  protected:
    void Play(SystemSound, int) override {}
};

// Test double: records the sounds asked for.
class RecordingSound final : public Sound {
  public:
    std::vector<SystemSound> Played() const {
        std::lock_guard lock(mutex_);
        return played_;
    }

  protected:
    void Play(SystemSound sound, int) override {
        std::lock_guard lock(mutex_);
        played_.push_back(sound);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<SystemSound> played_;
};

}  // namespace zorv
