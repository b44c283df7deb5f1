#include "ui/window/ArrivalPlan.h"

#include "model/Message.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace arrivalplan {

Plan plan(const Scene& scene, const std::function<QString(const Message&)>& previewOf) {
    const std::vector<Candidate>& candidates = scene.candidates;
    std::unordered_map<std::string, std::size_t> firstOf;
    for (std::size_t i = 0; i < candidates.size(); ++i) firstOf.emplace(candidates[i].loginHash, i);

    // The arrivals of one chat are shown as if one after another: what the user sees
    // after the last of them is the same, with one update of the entry.
    Plan steps;
    std::unordered_map<std::size_t, std::size_t> stepOf;
    for (const Arrival& arrival : scene.arrivals) {
        auto found = firstOf.find(arrival.loginHash);
        if (found == firstOf.end()) continue;
        auto [at, made] = stepOf.emplace(found->second, steps.size());
        if (made) steps.emplace_back().candidate = found->second;
        // A message may have gone with its chat since it was reported.
        if (candidates[found->second].inHistory.count(arrival.message))
            steps[at->second].messages.push_back(arrival.message);
    }
    steps.erase(
        std::remove_if(steps.begin(), steps.end(), [](const ChatSteps& s) { return s.messages.empty(); }),
        steps.end());

    // The chat that got the latest message ends on top, as after moving each up in turn.
    std::unordered_map<const Message*, std::size_t> lastReported;
    for (std::size_t i = 0; i < scene.arrivals.size(); ++i) lastReported[scene.arrivals[i].message] = i;
    std::vector<std::pair<std::size_t, ChatSteps>> keyed;
    keyed.reserve(steps.size());
    for (ChatSteps& s : steps) keyed.emplace_back(lastReported[s.messages.back()], std::move(s));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    steps.clear();
    for (auto& [last, s] : keyed) steps.push_back(std::move(s));

    // Layout indexes as the steps before leave them.
    std::vector<int> index;
    for (const ChatSteps& s : steps) index.push_back(candidates[s.candidate].layoutIndex);
    for (std::size_t k = 0; k < steps.size(); ++k) {
        ChatSteps& s = steps[k];
        const Candidate& chat = candidates[s.candidate];
        s.popUp = index[k] != 0;
        if (s.popUp)
            for (std::size_t later = k + 1; later < steps.size(); ++later) {
                const Candidate& other = candidates[steps[later].candidate];
                if (other.listed && other.login != chat.login && index[later] < index[k]) ++index[later];
            }
        index[k] = 0;
        s.preview = previewOf(*s.messages.back());
        const bool isOpen = !scene.openLogin.empty() && scene.openLogin == chat.login;
        s.unreadDot = !isOpen;
        // Without a pane the messages stay in the chat: the pane shows them from the history when built.
        if (!chat.hasPane) continue;
        bool othersAdded = false;
        for (Message* m : s.messages)
            if (!chat.heldByPane.count(m)) {
                s.addToPane.push_back(m);
                othersAdded = othersAdded || !chat.mine.count(m);
            }
        s.scrollDown = isOpen && othersAdded && scene.openNearEnd;
    }
    return steps;
}

}  // namespace arrivalplan
