/*
 * put makes a friend's slot or overwrites the status in it; take closes the slot and moves the
 * newest status out.
 */
#include "ui/window/StatusMerge.h"

#include <utility>

StatusMerge::SlotPtr StatusMerge::put(const std::string& key, std::string status) {
    auto [it, made] = open_.try_emplace(key);
    if (!made) {
        it->second->status = std::move(status);
        return nullptr;
    }
    it->second = std::make_shared<Slot>();
    it->second->status = std::move(status);
    return it->second;
}

std::string StatusMerge::take(const std::string& key, const SlotPtr& slot) {
    if (!slot) return {};
    // Erased only while the map still holds this very slot; a newer slot made for the key after
    // close() stays open.
    if (auto it = open_.find(key); it != open_.end() && it->second == slot) open_.erase(it);
    return std::move(slot->status);
}
