#include "kelvo/gfx/Animation.h"

#include "kelvo/gfx/AnimationEvent.h"
#include "kelvo/gfx/AnimationListener.h"
#include "kelvo/gfx/AnimationRef.h"
#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/InputListener.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/gfx/Mutator.h"
#include "kelvo/util/CallFrame.h"
#include "kelvo/util/ListenerList.h"
#include "kelvo/util/Ring.h"
#include "detail/NodeWatch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace libs::kelvo::gfx {

const QString Animation::FOCUS_TRAVERSE_ESCAPE = QStringLiteral("FOCUS_TRAVERSE_ESCAPE");
const QString Animation::FOCUS_TRAVERSE_SELECT = QStringLiteral("FOCUS_TRAVERSE_SELECT");
const QString Animation::FOCUS_TRAVERSE_FORWARD = QStringLiteral("FOCUS_TRAVERSE_FORWARD");
const QString Animation::FOCUS_TRAVERSE_BACKWARD = QStringLiteral("FOCUS_TRAVERSE_BACKWARD");

namespace {

int32_t saturate(int64_t value)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

double nonNegative(double factor)
{
    return factor >= 0 ? factor : 0.0; // also catches not-a-number
}

bool isFraction(double value)
{
    return value >= 0 && value <= 1;
}

} // namespace

struct Animation::Extras {
    // Dropped first when the node is destroyed; weak references watch it
    // (only its control block matters).
    std::shared_ptr<const void> life = std::make_shared<char>();
    // The parent of a node outside that parent's ring (removed, or linked by
    // hand) and that parent's token: the parent never touches the node
    // again, so the link answers none once the parent is gone, and either of
    // them may be destroyed on any thread without the other.
    Animation* former = nullptr;
    std::weak_ptr<const void> formerLife;
};

Animation::Animation()
{
    detail::NodeWatch::noteMade(this);
}

Animation::Animation(const std::optional<QString>& name) : name_(name)
{
    detail::NodeWatch::noteMade(this);
}

Animation::~Animation()
{
    // A call out on the node's behalf in progress (a handler's, a
    // listener's) touches nothing of it after.
    util::CallFrame<Animation>::ownerGone(this);
    // First: from here on weak references answer none.
    Extras* const extras = extras_.load(std::memory_order_acquire);
    if (extras != nullptr)
        extras->life.reset();
    detail::NodeWatch::noteDestroyed(this);
    // A removed node leaves its former parent alone: that link is weak.
    if (member_)
        unlinkFromRing();
    // Children outlive a parent that is gone: each becomes a detached root.
    if (Animation* first = child_) {
        Animation* node = first;
        do {
            Animation* following = node->next_;
            node->parent_ = nullptr;
            node->member_ = false;
            node->next_ = node;
            node->prev_ = node;
            node = following;
        } while (node != nullptr && node != first);
        child_ = nullptr;
    }
    if (extras != nullptr) {
        extras_.store(nullptr);
        delete extras;
    }
    std::lock_guard lock(listsLock_);
    for (Mutator* mutator : mutators_)
        mutator->animation_ = nullptr;
}

Animation::Extras& Animation::extras()
{
    Extras* made = extras_.load(std::memory_order_acquire);
    if (made != nullptr)
        return *made;
    auto fresh = std::make_unique<Extras>();
    if (extras_.compare_exchange_strong(made, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return *fresh.release();
    return *made;
}

std::weak_ptr<const void> Animation::lifeToken()
{
    return extras().life;
}

// ---- Tree

void Animation::setChild(Animation* node)
{
    detail::noteTreeChange();
    child_ = node;
}

void Animation::setNext(Animation* node)
{
    detail::noteTreeChange();
    next_ = node;
}

void Animation::setPrev(Animation* node)
{
    detail::noteTreeChange();
    prev_ = node;
}

void Animation::setParent(Animation* node)
{
    detail::noteTreeChange();
    // A member is let go by the ring that holds it; any other node watches
    // the parent it names.
    if (member_ || node == nullptr) {
        dropParent();
        parent_ = node;
        return;
    }
    std::weak_ptr<const void> life = node->lifeToken();
    Extras& own = extras();
    own.former = node;
    own.formerLife = std::move(life);
    parent_ = nullptr;
    hasFormer_ = true;
}

Animation* Animation::formerParent() const
{
    const Extras* const extras = extras_.load(std::memory_order_acquire);
    return extras != nullptr && !extras->formerLife.expired() ? extras->former : nullptr;
}

void Animation::dropParent()
{
    if (hasFormer_) {
        Extras& own = *extras_.load(std::memory_order_acquire);
        own.former = nullptr;
        own.formerLife.reset();
        hasFormer_ = false;
    }
    parent_ = nullptr;
}

Animation* Animation::getChild(int32_t index) const
{
    if (child_ == nullptr)
        return nullptr;
    if (index >= 0) {
        Animation* node = child_;
        for (int32_t i = 0; i < index; ++i) {
            node = node->next_;
            if (node == child_ || node == nullptr)
                return nullptr;
        }
        return node;
    }
    Animation* last = child_->prev_;
    Animation* node = last;
    // -1 is the last child: step |index| - 1 times backwards.
    for (int64_t i = 1; i < -static_cast<int64_t>(index); ++i) {
        node = node->prev_;
        if (node == last || node == nullptr)
            return nullptr;
    }
    return node;
}

bool Animation::acceptsChild(Animation* node)
{
    if (node == nullptr)
        return false;
    // A removed node keeps its former parent, so the parent links above this
    // node may pass through nodes that are no longer members. Linking one of
    // our real ancestors (or ourselves) under us would make a cycle; a node
    // reached only through such a stale link is fine once that link is cut.
    Animation* stale = nullptr;
    for (Animation* up = this; up != nullptr; up = up->getParent()) {
        if (up == node) {
            if (stale == nullptr)
                return false;
            stale->dropParent();
            return true;
        }
        if (!up->member_ && stale == nullptr)
            stale = up;
    }
    return true;
}

void Animation::addChild(Animation* node, int32_t index)
{
    if (!acceptsChild(node))
        return;
    detail::noteTreeChange();
    if (node->member_)
        node->unlinkFromRing();
    else
        node->dropParent();
    node->parent_ = this;
    node->member_ = true;
    if (child_ == nullptr) {
        node->next_ = node;
        node->prev_ = node;
        child_ = node;
        return;
    }
    // The node goes in before `before`; appending means before the first child.
    Animation* before = child_;
    for (int32_t i = 0; i < index; ++i) {
        before = before->next_;
        if (before == child_)
            break;
    }
    Animation* after = before->prev_;
    after->next_ = node;
    node->prev_ = after;
    node->next_ = before;
    before->prev_ = node;
    if (index == 0)
        child_ = node;
}

void Animation::unlinkFromRing()
{
    if (!member_ || parent_ == nullptr)
        return;
    detail::noteTreeChange();
    Animation* parent = parent_;
    if (next_ == this) {
        parent->child_ = nullptr;
    } else {
        if (parent->child_ == this)
            parent->child_ = next_;
        prev_->next_ = next_;
        next_->prev_ = prev_;
    }
    next_ = this;
    prev_ = this;
    member_ = false;
}

void Animation::removeChild(Animation* node)
{
    if (node == nullptr || !node->member_ || node->parent_ != this)
        return;
    // It still names this node as its parent, weakly: this node will not let
    // it go when destroyed. (Both made first, so that a failure to allocate
    // leaves the node in the ring.)
    std::weak_ptr<const void> life = lifeToken();
    Extras& removed = node->extras();
    node->unlinkFromRing();
    removed.former = this;
    removed.formerLife = std::move(life);
    node->parent_ = nullptr;
    node->hasFormer_ = true;
}

Animation* Animation::removeChild(const QString& name)
{
    Animation* node = findChild(name);
    removeChild(node);
    return node;
}

Animation* Animation::removeChild(int32_t index)
{
    Animation* node = getChild(index);
    removeChild(node);
    return node;
}

Animation* Animation::findChild(const std::optional<QString>& name) const
{
    if (!name || child_ == nullptr)
        return nullptr;
    Animation* node = child_;
    do {
        if (node->name_ && *node->name_ == *name)
            return node;
        node = node->next_;
    } while (node != nullptr && node != child_);
    return nullptr;
}

int32_t Animation::countChildren() const
{
    if (child_ == nullptr)
        return 0;
    int32_t count = 0;
    const Animation* node = child_;
    do {
        ++count;
        node = node->next_;
    } while (node != nullptr && node != child_);
    return count;
}

int32_t Animation::getDepth() const
{
    int32_t depth = 0;
    for (const Animation* up = getParent(); up != nullptr; up = up->getParent())
        ++depth;
    return depth;
}

void Animation::swapChildren(int32_t i, int32_t j)
{
    Animation* a = getChild(i);
    Animation* b = getChild(j);
    if (a != nullptr && b != nullptr)
        swapChildren(a, b);
}

void Animation::swapChildren(Animation* a, Animation* b)
{
    if (a == nullptr || b == nullptr || a == b || !a->member_ || !b->member_ || a->parent_ != this
        || b->parent_ != this)
        return;
    detail::noteTreeChange();
    util::swapInRing(a, b, &Animation::next_, &Animation::prev_);
}

std::vector<Animation*> Animation::descendants() const
{
    std::vector<Animation*> nodes;
    forEachDescendant([&](Animation* node) {
        nodes.push_back(node);
        return true;
    });
    return nodes;
}

// ---- Geometry

int32_t Animation::getRight() const
{
    return saturate(int64_t{bounds_.x} + bounds_.width);
}

int32_t Animation::getBottom() const
{
    return saturate(int64_t{bounds_.y} + bounds_.height);
}

template <typename T, typename Combine>
T Animation::upTheTree(T value, Combine combine) const
{
    for (const Animation* node = this; node != nullptr; node = node->getParent())
        value = combine(value, *node);
    return value;
}

int32_t Animation::getAbsoluteX() const
{
    return saturate(upTheTree(int64_t{0}, [](int64_t x, const Animation& node) { return x + node.bounds_.x; }));
}

int32_t Animation::getAbsoluteY() const
{
    return saturate(upTheTree(int64_t{0}, [](int64_t y, const Animation& node) { return y + node.bounds_.y; }));
}

void Animation::setBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    bounds_ = {x, y, width, height};
}

// ---- Transform and appearance

void Animation::setAngle(int32_t degrees)
{
    angle_ = degrees >= 0 ? degrees % 360 : 360 + degrees % 360;
}

int64_t Animation::getAbsoluteAngle() const
{
    return upTheTree(int64_t{0}, [](int64_t angle, const Animation& node) { return angle + node.angle_; });
}

void Animation::setScale(double sx, double sy)
{
    scaleX_ = nonNegative(sx);
    scaleY_ = nonNegative(sy);
}

void Animation::setScaleX(double sx)
{
    scaleX_ = nonNegative(sx);
}

void Animation::setScaleY(double sy)
{
    scaleY_ = nonNegative(sy);
}

double Animation::getAbsoluteScaleX() const
{
    return upTheTree(1.0, [](double scale, const Animation& node) { return scale * node.scaleX_; });
}

double Animation::getAbsoluteScaleY() const
{
    return upTheTree(1.0, [](double scale, const Animation& node) { return scale * node.scaleY_; });
}

void Animation::setPivot(double px, double py)
{
    setPivotX(px);
    setPivotY(py);
}

void Animation::setPivotX(double px)
{
    if (isFraction(px))
        pivotX_ = px;
}

void Animation::setPivotY(double py)
{
    if (isFraction(py))
        pivotY_ = py;
}

void Animation::setOpacity(double opacity)
{
    if (isFraction(opacity))
        opacity_ = opacity;
}

double Animation::getAbsoluteOpacity() const
{
    return upTheTree(1.0, [](double opacity, const Animation& node) { return opacity * node.opacity_; });
}

// ---- Flags

void Animation::setFlag(bool Animation::*flag, void (Animation::*setter)(bool), bool value, bool recursive)
{
    if (recursive) {
        // Overrides may change the tree: once one did, a node destroyed or
        // taken out of this subtree meanwhile is skipped, and so is the rest
        // when this node is gone.
        const util::CallFrame<Animation> frame(this);
        detail::NodeWatch watch;
        const uint64_t& changes = detail::treeChangesHere;
        const uint64_t before = changes;
        for (Animation* node : descendants()) {
            if (frame.gone())
                return;
            if (changes != before && (watch.destroyed(node) || !holdsDescendant(node)))
                continue;
            (node->*setter)(value);
        }
        if (frame.gone())
            return;
    }
    this->*flag = value;
}

bool Animation::holdsDescendant(const Animation* node) const
{
    // Members' parents live, so the climb reads only live nodes.
    for (const Animation* up = node; up->member_ && up->parent_ != nullptr; up = up->parent_)
        if (up->parent_ == this)
            return true;
    return false;
}

void Animation::setEnabled(bool enabled, bool recursive)
{
    setFlag(&Animation::enabled_, &Animation::setEnabled, enabled, recursive);
}

void Animation::setVisible(bool visible, bool recursive)
{
    setFlag(&Animation::visible_, &Animation::setVisible, visible, recursive);
}

// ---- Mutators

void Animation::addMutator(Mutator* mutator)
{
    if (mutator == nullptr)
        return;
    detail::noteTreeChange();
    std::lock_guard lock(listsLock_);
    mutators_.push_back(mutator);
}

void Animation::removeMutator(Mutator* mutator)
{
    std::lock_guard lock(listsLock_);
    if (auto found = std::find(mutators_.begin(), mutators_.end(), mutator); found != mutators_.end()) {
        detail::noteTreeChange();
        mutators_.erase(found);
    }
}

Mutator* Animation::getMutator(int32_t index) const
{
    std::lock_guard lock(listsLock_);
    if (index < 0 || static_cast<size_t>(index) >= mutators_.size())
        return nullptr;
    return mutators_[static_cast<size_t>(index)];
}

int32_t Animation::getMutators() const
{
    std::lock_guard lock(listsLock_);
    return static_cast<int32_t>(mutators_.size());
}

// ---- Listeners and dispatch

void Animation::addInputListener(InputListener* listener)
{
    inputListeners_.add(listener);
}

void Animation::removeInputListener(InputListener* listener)
{
    inputListeners_.remove(listener);
}

void Animation::addAnimationListener(AnimationListener* listener)
{
    animationListeners_.add(listener);
}

void Animation::removeAnimationListener(AnimationListener* listener)
{
    animationListeners_.remove(listener);
}

// The handler may destroy the node (a dialog closed from its own button's
// listener): its input listeners went with it.
void Animation::processKeyEvent(KeyEvent& event)
{
    if (util::callOut(this, [&] { handleKeyEvent(event); }))
        inputListeners_.forEach([&](InputListener* listener) { listener->handleKeyEvent(event, this); });
}

void Animation::processMouseEvent(MouseEvent& event)
{
    if (util::callOut(this, [&] { handleMouseEvent(event); }))
        inputListeners_.forEach([&](InputListener* listener) { listener->handleMouseEvent(event, this); });
}

void Animation::processFocusEvent(FocusEvent& event)
{
    if (util::callOut(this, [&] { handleFocusEvent(event); }))
        inputListeners_.forEach([&](InputListener* listener) { listener->handleFocusEvent(event, this); });
}

void Animation::processAnimationEvent(const AnimationEvent& event)
{
    animationListeners_.forEach([&](AnimationListener* listener) { listener->handleAnimationEvent(event); });
}

// ---- Text form

QString Animation::toString() const
{
    return name_.value_or(QStringLiteral("null")) + QStringLiteral(" [") + QString::number(bounds_.x) + u','
        + QString::number(bounds_.y) + u',' + QString::number(bounds_.width) + u',' + QString::number(bounds_.height)
        + u']';
}

QString Animation::textOf(const Animation* node)
{
    // unframed: the last thing it does; the caller holds what it formats
    return node != nullptr ? node->toString() : QStringLiteral("null");
}

} // namespace libs::kelvo::gfx
