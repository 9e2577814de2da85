#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

// The library's listener lists: plain vectors of borrowed pointers, guarded
// by their owner's lock, told in the order they were added.
namespace libs::kelvo::util::ListenerList {

// Appends unless none or already there.
template <typename T>
void addOnce(std::vector<T*>& list, T* item)
{
    if (item != nullptr && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

template <typename T>
void remove(std::vector<T*>& list, T* item)
{
    if (auto found = std::find(list.begin(), list.end(), item); found != list.end())
        list.erase(found);
}

// A copy taken under the lock, so that listeners are told without it and may
// add or remove listeners while they are told.
template <typename T, typename Mutex>
std::vector<T*> snapshot(Mutex& lock, const std::vector<T*>& list)
{
    std::lock_guard guard(lock);
    return list;
}

} // namespace libs::kelvo::util::ListenerList
