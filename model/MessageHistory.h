#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

class Message;

// A chat's messages, oldest first: a vector of them that counts its changes,
// so that an index over it can extend itself over what was appended and
// rebuild after anything else, and a save can pass over a list that did not
// change since the store got it.
//
// Invariants:
// - reshapes() grows with every change made through this type except
//   push_back and emplace_back: insert, emplace, erase, pop_back, clear,
//   resize, assign, swap and every assignment, and a move out of it.
// - changes() grows with every change made through this type, appends too.
// - Its elements are read-only through this type (begin() and operator[] give
//   const iterators and references), so a message cannot be replaced in place
//   unseen: erase and insert it, or assign the whole list.
// - It is a std::vector<Message*> for code that only reads it, or appends to it
//   through a reference to the vector (the history's loading); anything else
//   done through such a reference is not counted.
class MessageHistory : public std::vector<Message*> {
    using Base = std::vector<Message*>;

public:
    MessageHistory() = default;
    MessageHistory(std::initializer_list<Message*> messages) : Base(messages) {}
    MessageHistory(const MessageHistory&) = default;
    MessageHistory(MessageHistory&& other) noexcept : Base(std::move(other)) { ++other.reshapes_; }
    ~MessageHistory() = default;

    MessageHistory& operator=(const MessageHistory& other) { return replacedBy(other); }
    MessageHistory& operator=(MessageHistory&& other) noexcept {
        ++other.reshapes_;
        return replacedBy(std::move(static_cast<Base&>(other)));
    }
    MessageHistory& operator=(const Base& messages) { return replacedBy(messages); }
    MessageHistory& operator=(Base&& messages) noexcept { return replacedBy(std::move(messages)); }
    MessageHistory& operator=(std::initializer_list<Message*> messages) { return replacedBy(messages); }

    const_iterator begin() const noexcept { return Base::begin(); }
    const_iterator end() const noexcept { return Base::end(); }
    const_reverse_iterator rbegin() const noexcept { return Base::rbegin(); }
    const_reverse_iterator rend() const noexcept { return Base::rend(); }
    Message* const& operator[](size_type i) const { return Base::operator[](i); }
    Message* const& at(size_type i) const { return Base::at(i); }
    Message* const& front() const { return Base::front(); }
    Message* const& back() const { return Base::back(); }
    Message* const* data() const noexcept { return Base::data(); }

    void push_back(Message* message) {
        ++appends_;
        Base::push_back(message);
    }
    Message* const& emplace_back(Message* message) {
        ++appends_;
        return Base::emplace_back(message);
    }
    const_iterator insert(const_iterator pos, Message* message) {
        ++reshapes_;
        return Base::insert(pos, message);
    }
    template <class It>
    const_iterator insert(const_iterator pos, It first, It last) {
        ++reshapes_;
        return Base::insert(pos, first, last);
    }
    const_iterator emplace(const_iterator pos, Message* message) { return insert(pos, message); }
    const_iterator erase(const_iterator pos) {
        ++reshapes_;
        return Base::erase(pos);
    }
    const_iterator erase(const_iterator first, const_iterator last) {
        ++reshapes_;
        return Base::erase(first, last);
    }
    void pop_back() {
        ++reshapes_;
        Base::pop_back();
    }
    void clear() noexcept {
        ++reshapes_;
        Base::clear();
    }
    void resize(size_type count) {
        ++reshapes_;
        Base::resize(count);
    }
    template <class It>
    void assign(It first, It last) {
        ++reshapes_;
        Base::assign(first, last);
    }
    void assign(std::initializer_list<Message*> messages) { replacedBy(messages); }
    void swap(MessageHistory& other) noexcept {
        ++reshapes_;
        ++other.reshapes_;
        Base::swap(other);
    }

    std::uint64_t reshapes() const noexcept { return reshapes_; }
    std::uint64_t changes() const noexcept { return reshapes_ + appends_; }

private:
    template <class T>
    MessageHistory& replacedBy(T&& messages) {
        ++reshapes_;
        Base::operator=(std::forward<T>(messages));
        return *this;
    }

    std::uint64_t reshapes_ = 0;
    std::uint64_t appends_ = 0;
};
