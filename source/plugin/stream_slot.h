#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

// The one place where a processor's network object (its sender or receiving object, with
// the device buffer the audio callback plays) is swapped while the callback runs. The
// callback never waits: it plays the object in the slot, or nothing while a swap is
// under way. A swap waits for the callback to let go of the old object, which it hands
// back to be stopped and released off the audio thread. Every object put in gets a new
// generation, by which the callback tells a new stream from the one it played, whatever
// address the new object has.
template <typename object_t>
class stream_slot_t
{
public:
    // Audio thread: what to play in this callback.
    class playing_t
    {
    public:
        // None while a swap is under way (busy) or when the slot is empty.
        object_t* get() const { return m_object; }
        uint64_t generation() const { return m_generation; }
        bool busy() const { return !m_lock.owns_lock(); }

    private:
        friend class stream_slot_t;
        explicit playing_t(stream_slot_t& slot) : m_lock(slot.m_audio_mutex, std::try_to_lock)
        {
            if (m_lock.owns_lock())
            {
                m_object = slot.m_playing.get();
                m_generation = slot.m_generation;
            }
        }
        std::unique_lock<std::mutex> m_lock;
        object_t* m_object = nullptr;
        uint64_t m_generation = 0;
    };
    playing_t play() { return playing_t(*this); }

    // Other threads: the object in the slot, a reference of their own.
    std::shared_ptr<object_t> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_playing;
    }
    // Other threads: puts `object` in (none empties the slot) once the callback has let
    // go, and returns the object that was in it.
    std::shared_ptr<object_t> exchange(std::shared_ptr<object_t> object)
    {
        std::scoped_lock lock(m_audio_mutex, m_mutex);
        m_playing.swap(object);
        ++m_generation;
        return object;
    }

private:
    std::mutex m_audio_mutex;   // held by the callback while it plays; a swap waits for it
    mutable std::mutex m_mutex; // m_playing for the other threads' readers
    std::shared_ptr<object_t> m_playing;
    uint64_t m_generation = 0; // written under both mutexes
};
