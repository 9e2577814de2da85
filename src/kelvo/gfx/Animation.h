#pragma once

#include "kelvo/gfx/Point.h"
#include "kelvo/gfx/Rectangle.h"
#include "kelvo/util/ListenerList.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QPainter;

namespace libs::kelvo::gfx {

class AnimationEvent;
class AnimationListener;
class FocusEvent;
class InputListener;
class KeyEvent;
class MouseCursor;
class MouseEvent;
class Mutator;
class Sequencer;

// The abstract node of the scene tree, base of every widget and effect.
//
// A node has bounds relative to its parent, a rotation, a scale, a pivot and
// an opacity, four behaviour flags, mutators and listeners. Children form a
// circular doubly linked ring: `getChild()` is the first child and its
// `getPrev()` the last. Nodes do not own each other; whoever made a node keeps
// it, and a destroyed node leaves the ring it was in and lets its children go.
// Neither the tree nor a sequencer reaches a destroyed node: a node removed
// from a ring keeps its former parent only while that parent lives (the link
// is weak, so neither touches the other again), and weak references
// (AnimationRef, which the sequencer keeps) answer none after.
//
// Threads: the frame-loop thread reads the tree while drawing, the window's
// event thread delivers input and application threads build the tree. The
// node has no lock for its links, bounds and flags (the sequencer serialises
// what needs it); the mutator and listener lists are safe per operation.
// Destroying a node is a tree change like any other: a node that a running
// sequencer may reach (one of its tree, or one it still refers to as focus
// owner, forward target, node under the pointer or queued move-to-top) is
// destroyed while that sequencer's scene lock is held: under lockScene(), or
// in a handler or listener that the sequencer calls (they run under it).
// A node outside every tree that nothing refers to (one removed under the
// lock, say) may be destroyed on any thread without it: it touches neither
// its former parent nor anything else of the tree.
// Everything but `update` is plain C++ and needs no display.
class Animation {
public:
    // Calls out on a node's behalf (util::callOut) are framed as the
    // node's, whose destructor marks them.
    using CallFrameOwner = Animation;

    // Action commands by which widgets ask their owner to move the focus.
    static const QString FOCUS_TRAVERSE_ESCAPE;
    static const QString FOCUS_TRAVERSE_SELECT;
    static const QString FOCUS_TRAVERSE_FORWARD;
    static const QString FOCUS_TRAVERSE_BACKWARD;

    // A sequencer made while this is none stores itself here
    // (compare-exchange from none), and puts none back at the end of its
    // destructor. With several alive (a screen and its dialogs, the next
    // screen made before the old one goes) it holds the first of them made
    // since it was last none, until that one goes, and then none while the
    // others live on, until another sequencer is made. So it names no screen
    // in particular, and the one it names may be being destroyed on the GUI
    // thread: the library reads it nowhere, and whoever dereferences it must
    // know that sequencer lives. A widget asks the sequencer that draws it
    // (update's observer) and the one that routes to it
    // (Sequencer::current()) instead. any thread
    static inline std::atomic<Sequencer*> gfx{nullptr};

    Animation();
    explicit Animation(const std::optional<QString>& name);
    virtual ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // ---- Tree. any thread, one at a time: links are plain fields, so while
    // a sequencer draws, change the tree through it.

    // The parent link; for a removed node its former parent, until that
    // parent is destroyed.
    Animation* getParent() const { return parent_ != nullptr || !hasFormer_ ? parent_ : formerParent(); }
    Animation* getChild() const { return child_; }
    Animation* getNext() const { return next_; }
    Animation* getPrev() const { return prev_; }
    // Set one link and nothing else, for code that keeps rings itself. A
    // parent set so on a node that is no ring member is weak: none once that
    // parent is destroyed.
    void setParent(Animation* node);
    void setChild(Animation* node);
    void setNext(Animation* node);
    void setPrev(Animation* node);

    // Whether the node is linked into its parent's child ring now. A removed
    // node keeps `getParent()` (the former parent, while it lives) but is no
    // member.
    bool isChildMember() const { return member_; }

    // 0 the first child, k the (k+1)-th, -1 the last, -n the first; none
    // outside the ring.
    Animation* getChild(int32_t index) const;
    Animation* getLastChild() const { return getChild(-1); }
    // Appends the node.
    void addChild(Animation* node) { addChild(node, -1); }
    // Links the node in at that position (-1 or past the end appends; 0 makes
    // it the first child). A node that is a child elsewhere is unlinked there
    // first; none, this node and its own ancestors are ignored (the check
    // walks up from this node, so it costs this node's depth).
    void addChild(Animation* node, int32_t index);
    // Unlinks a child of this node; none and other nodes are ignored. The
    // removed node keeps its parent link (until this node is destroyed) and
    // becomes a ring of its own.
    void removeChild(Animation* node);
    // The child found and removed, or none.
    Animation* removeChild(const QString& name);
    Animation* removeChild(int32_t index);
    Animation* removeFirstChild() { return removeChild(0); }
    Animation* removeLastChild() { return removeChild(-1); }
    // The first child, in ring order, whose name equals the text exactly.
    Animation* findChild(const std::optional<QString>& name) const;
    int32_t countChildren() const;
    // Number of ancestors.
    int32_t getDepth() const;
    // Swaps the children at the two indexes; nothing when either names none.
    void swapChildren(int32_t i, int32_t j);
    // Exchanges the ring positions of two children of this node; `getChild()`
    // stays the same node. Nodes that are not children here are ignored.
    void swapChildren(Animation* a, Animation* b);

    // Pre-order walk over the descendants (not the node itself), children in
    // ring order; `visit(node)` returns false to skip that node's subtree.
    // Keeps its own stack, so depth is not limited by the call stack.
    template <typename Visit>
    void forEachDescendant(Visit&& visit) const;

    // ---- Geometry (integers). any thread; plain fields, so while a sequencer
    // runs, from its handlers and listeners or under lockScene(). Sums that
    // pass the 32-bit range saturate.

    int32_t getX() const { return bounds_.x; }
    int32_t getY() const { return bounds_.y; }
    int32_t getLeft() const { return bounds_.x; }
    int32_t getTop() const { return bounds_.y; }
    int32_t getRight() const;
    int32_t getBottom() const;
    int32_t getWidth() const { return bounds_.width; }
    int32_t getHeight() const { return bounds_.height; }
    Point getLocation() const { return {bounds_.x, bounds_.y}; }
    Rectangle getBounds() const { return bounds_; }
    // The node's x (y) plus that of every ancestor; rotation and scale aside.
    int32_t getAbsoluteX() const;
    int32_t getAbsoluteY() const;

    // Every geometry setter goes through setBounds(x, y, width, height). An
    // override lays the node (and its children) out and destroys nothing:
    // the library calls it in the middle of its own work.
    // unframed: an override only lays the node out
    virtual void setBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    void setBounds(const Rectangle& bounds) { setBounds(bounds.x, bounds.y, bounds.width, bounds.height); }
    void setX(int32_t x) { setBounds(x, bounds_.y, bounds_.width, bounds_.height); }
    void setY(int32_t y) { setBounds(bounds_.x, y, bounds_.width, bounds_.height); }
    void setWidth(int32_t width) { setBounds(bounds_.x, bounds_.y, width, bounds_.height); }
    void setHeight(int32_t height) { setBounds(bounds_.x, bounds_.y, bounds_.width, height); }
    void setLocation(int32_t x, int32_t y) { setBounds(x, y, bounds_.width, bounds_.height); }
    void setSize(int32_t width, int32_t height) { setBounds(bounds_.x, bounds_.y, width, height); }

    // ---- Transform and appearance. any thread; plain fields, as the geometry.

    // Degrees kept in 0..360: 725 -> 5, -90 -> 270, -360 -> 360, 360 -> 0.
    void setAngle(int32_t degrees);
    int32_t getAngle() const { return angle_; }
    // Sum of the node's and its ancestors' angles, not reduced.
    int64_t getAbsoluteAngle() const;

    // Negative or not-a-number factors become 0.
    void setScale(double s) { setScale(s, s); }
    void setScale(double sx, double sy);
    void setScaleX(double sx);
    void setScaleY(double sy);
    double getScaleX() const { return scaleX_; }
    double getScaleY() const { return scaleY_; }
    double getAbsoluteScaleX() const;
    double getAbsoluteScaleY() const;

    // Fractions outside 0..1 are ignored, each on its own.
    void setPivot(double p) { setPivot(p, p); }
    void setPivot(double px, double py);
    void setPivotX(double px);
    void setPivotY(double py);
    double getPivotX() const { return pivotX_; }
    double getPivotY() const { return pivotY_; }

    // Values outside 0..1 are ignored.
    void setOpacity(double opacity);
    double getOpacity() const { return opacity_; }
    double getAbsoluteOpacity() const;

    void setCursor(std::shared_ptr<MouseCursor> cursor) { cursor_ = std::move(cursor); }
    // The cursor the sequencer shows over the node: its own, or none for the
    // default. Widgets without one of their own keep a special cursor showing.
    // The sequencer asks for it under its scene lock as the pointer moves: an
    // override may do what program code there may (see Sequencer), on the
    // GUI thread destroy the sequencer too.
    virtual std::shared_ptr<MouseCursor> getCursor() const { return cursor_; }
    void setName(const std::optional<QString>& name) { name_ = name; }
    const std::optional<QString>& getName() const { return name_; }

    // ---- Flags. any thread; plain fields, as the geometry. Subclasses may
    // override the one-argument setters (and bring the two-argument forms back
    // into scope with `using Animation::setVisible;`); the recursive forms call
    // them for every descendant (pre-order) and then store the node's own flag
    // directly. An override may change the tree: descendants destroyed or taken
    // out meanwhile are skipped, and nothing more is done once this node is gone.

    bool isEnabled() const { return enabled_; }
    bool isVisible() const { return visible_; }
    bool isFocusable() const { return focusable_; }
    bool isClickable() const { return clickable_; }
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }
    virtual void setVisible(bool visible) { visible_ = visible; }
    virtual void setFocusable(bool focusable) { focusable_ = focusable; }
    virtual void setClickable(bool clickable) { clickable_ = clickable; }
    void setEnabled(bool enabled, bool recursive);
    void setVisible(bool visible, bool recursive);

    // ---- Mutators (any thread; each operation on its own is safe). The list
    // does not own them; a mutator removes itself when destroyed.

    // Appends; none is ignored, the same mutator may be added twice.
    void addMutator(Mutator* mutator);
    // Removes the first occurrence.
    void removeMutator(Mutator* mutator);
    Mutator* getMutator(int32_t index) const;
    int32_t getMutators() const;

    // ---- Listeners and dispatch (any thread). Each dispatch calls, in
    // registration order, the listeners registered when it began.

    // A removal waits for a call of that listener in progress on another
    // thread, as util::ListenerList says. The node may be destroyed
    // meanwhile (by that call, say): its destruction does not wait for the
    // removal, which touches nothing of the node after and returns once
    // that call has ended.
    void addInputListener(InputListener* listener);
    void removeInputListener(InputListener* listener);
    void addAnimationListener(AnimationListener* listener);
    void removeAnimationListener(AnimationListener* listener);
    // The node's own handler, then each input listener. The handler may
    // destroy the node (its listeners go with it), and so may a listener:
    // neither call touches the node afterwards.
    void processKeyEvent(KeyEvent& event);
    void processMouseEvent(MouseEvent& event);
    void processFocusEvent(FocusEvent& event);
    // Each animation listener; the node itself does not handle it.
    void processAnimationEvent(const AnimationEvent& event);

    // ---- What subclasses supply.
    // The handlers run on the window's event thread and, for mouse repeat
    // ticks, on the frame-loop thread.

    // frame-loop thread only. Draws the node into a context already
    // transformed and set to the node's opacity, its top-left at (0, 0).
    virtual void update(QPainter* context, Sequencer* observer) = 0;
    // Input addressed to the node; mouse positions are in its coordinates.
    virtual void handleKeyEvent(KeyEvent& event) = 0;
    virtual void handleMouseEvent(MouseEvent& event) = 0;
    virtual void handleFocusEvent(FocusEvent& event) = 0;

    // any thread. "name [x,y,width,height]", the word null for no name.
    // Sequencer::toString() asks for it under the scene lock: an override may
    // do what program code there may, as getCursor().
    virtual QString toString() const;
    // The node's text form, or the word null for none.
    static QString textOf(const Animation* node);

private:
    friend class AnimationRef;
    friend class Mutator;

    // What only some nodes need, made on first use (see extras_).
    struct Extras;
    // any thread: racing callers get the same one.
    Extras& extras();
    // The token that weak references watch.
    std::weak_ptr<const void> lifeToken();

    // Unlinks a member from its parent's ring (the parent link is kept).
    void unlinkFromRing();
    // The parent of a node outside that parent's ring, while it lives.
    Animation* formerParent() const;
    // Cuts the parent link, a weak one too.
    void dropParent();
    // False for none, this node and its ancestors.
    bool acceptsChild(Animation* node);
    // Pre-order list of the descendants, gathered before a recursive setter
    // runs so that overrides that change the tree cannot derail the walk.
    std::vector<Animation*> descendants() const;
    // Whether the node is linked into the subtree below this node now.
    bool holdsDescendant(const Animation* node) const;
    // The node's value folded with each ancestor's, from the node upwards.
    template <typename T, typename Combine>
    T upTheTree(T value, Combine combine) const;
    void setFlag(bool Animation::*flag, void (Animation::*setter)(bool), bool value, bool recursive);

    // What tree walks read comes first, so that it shares a cache line. A
    // node outside the ring of the parent it names keeps that parent weakly
    // (see Extras) and none here, so walks up the tree read parent_ alone
    // until they reach a node without one.
    Animation* parent_ = nullptr;
    Animation* child_ = nullptr;
    Animation* next_ = this;
    Animation* prev_ = this;
    bool member_ = false;
    bool hasFormer_ = false; // a weak parent link in extras_
    bool enabled_ = false;
    bool visible_ = false;
    bool focusable_ = false;
    bool clickable_ = false;
    Rectangle bounds_;

    std::vector<Mutator*> mutators_;
    std::optional<QString> name_;
    std::shared_ptr<MouseCursor> cursor_;
    int32_t angle_ = 0;
    double scaleX_ = 1.0;
    double scaleY_ = 1.0;
    double pivotX_ = 0.0;
    double pivotY_ = 0.0;
    double opacity_ = 1.0;
    util::ListenerList<InputListener> inputListeners_;
    util::ListenerList<AnimationListener> animationListeners_;
    mutable std::mutex listsLock_;
    // The life token of weak references to this node and, for a node outside
    // the ring of the parent it names, that parent's token; behind a pointer
    // and made on first use: when something first refers to the node weakly
    // (a sequencer does to its root, the focus owner, queued move-to-top
    // requests and every node that routed input hits; a removed node does to
    // its former parent) or the node is removed. A node that never needed
    // them carries only the pointer.
    std::atomic<Extras*> extras_{nullptr};
};

template <typename Visit>
void Animation::forEachDescendant(Visit&& visit) const
{
    if (child_ == nullptr)
        return;
    // Each entry is the next node to visit in one ring and where that ring began.
    struct Pending {
        Animation* node;
        Animation* first;
    };
    std::vector<Pending> stack{{child_, child_}};
    while (!stack.empty()) {
        Pending& top = stack.back();
        Animation* node = top.node;
        Animation* following = node->next_;
        if (following == nullptr || following == top.first)
            stack.pop_back();
        else
            top.node = following;
        if (visit(node) && node->child_ != nullptr)
            stack.push_back({node->child_, node->child_});
    }
}

} // namespace libs::kelvo::gfx
