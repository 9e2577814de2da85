/*
 * Checks StateMachine through states that write their entry and exit hooks into a Journal that is
 * also the machine's listener, so one list shows hooks and reports in the order they happen. A
 * change to another state runs the old state's exit, its exit report, the new state's entry, its
 * entry report and then the change report. Re-entering the current state runs the same steps
 * without a change report, and the first change has no exit steps. States join the machine they
 * are built with, and only joined states can be made current. The last test destroys the machine
 * at each step of a change and checks that the change stops there.
 */
#include "kelvo/util/StateMachine.h"

#include "kelvo/util/Debugger.h"
#include "kelvo/util/State.h"
#include "kelvo/util/StateListener.h"

#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace libs::kelvo::util;
using kelvo_test::CapturedOutput;

namespace {

// Writes every hook call and report into one journal, in order.
struct Journal : StateListener {
    // Every hook and report, in order; reports are trimmed of surrounding whitespace.
    QStringList entries;
    void handleStateEvent(const StateEvent& event) override { entries.append(event.toString().trimmed()); }
};

class Named : public State {
public:
    Named(StateMachine* machine, std::optional<QString> name, Journal& journal)
        : State(machine, std::move(name))
        , journal_(journal)
    {}

    // Also journals which state the machine calls current during the hook; the tests show it is
    // already the new one.
    void handleStateEntry(State* previous) override
    {
        journal_.entries.append(toString() + " entry from " + nameOf(previous) + " (current "
                                + nameOf(getStateMachine()->getState()) + ")");
        // Runs after the entry is journalled, so the journal shows the entry before anything the
        // hook causes.
        if (onEntry)
            onEntry();
    }
    void handleStateExit(State* next) override { journal_.entries.append(toString() + " exit to " + nameOf(next)); }
    void proceed() override {}

    std::function<void()> onEntry;

private:
    // Borrowed: the journal must outlive the state.
    Journal& journal_;
};

// Member order matters: journal is built before the machine that reports to it, and the states
// after the machine they join, so they are destroyed before it.
class StateMachineTest : public testing::Test {
protected:
    Journal journal;
    StateMachine machine{&journal};
    Named a{&machine, QString("a"), journal};
    Named b{&machine, QString("b"), journal};
};

TEST_F(StateMachineTest, FirstChangeEntersOnlyAndLogsFromNull)
{
    // Output is captured only while FLOOD is set, and the level goes back to SILENT before
    // anything is checked.
    CapturedOutput output;
    Debugger::setDebugLevel(Debugger::FLOOD);
    machine.setState(&a);
    Debugger::setDebugLevel(Debugger::SILENT);

    // First change: no exit, an entry from null, and a change report with a null source.
    EXPECT_EQ(journal.entries,
              (QStringList{
                  "a entry from null (current a)",
                  "StateEvent (id=STATE_ENTERED, source=a, opposite=null)",
                  "StateEvent (id=STATE_CHANGED, source=null, opposite=a)",
              }));
    EXPECT_EQ(output.lines(), (QStringList{"State entering: a", "State entered: a", "State changed from null to a"}));
}

TEST_F(StateMachineTest, ChangeAndReentryReportInOrder)
{
    machine.setState(&a);
    journal.entries.clear();
    machine.setState(&b);
    EXPECT_EQ(journal.entries,
              (QStringList{
                  "a exit to b",
                  "StateEvent (id=STATE_EXITED, source=a, opposite=b)",
                  "b entry from a (current b)",
                  "StateEvent (id=STATE_ENTERED, source=b, opposite=a)",
                  "StateEvent (id=STATE_CHANGED, source=a, opposite=b)",
              }));

    journal.entries.clear();
    // Naming the current state re-enters it: b on both sides, and no STATE_CHANGED since the state
    // did not change.
    machine.setStateByName("b");
    EXPECT_EQ(journal.entries,
              (QStringList{
                  "b exit to b",
                  "StateEvent (id=STATE_EXITED, source=b, opposite=b)",
                  "b entry from b (current b)",
                  "StateEvent (id=STATE_ENTERED, source=b, opposite=b)",
              }));
}

TEST_F(StateMachineTest, UnregisteredStatesChangeNothing)
{
    // A state of another machine, a second state named a, and an unnamed state: none of them joins
    // this machine, which keeps two states.
    Journal otherJournal;
    StateMachine other(&otherJournal);
    Named foreign(&other, QString("c"), otherJournal);
    Named duplicate(&machine, QString("a"), journal);
    Named unnamed(&machine, std::nullopt, journal);

    EXPECT_EQ(machine.getStateCount(), 2);
    EXPECT_EQ(machine.findState("a"), &a);
    // Lookup by name is case-sensitive.
    EXPECT_EQ(machine.findState("A"), nullptr);

    // None of these is registered, null included, so nothing becomes current and no hook or report
    // runs.
    machine.setState(&foreign);
    machine.setState(&duplicate);
    machine.setState(&unnamed);
    machine.setState(nullptr);
    machine.setStateByName("missing");
    EXPECT_EQ(machine.getState(), nullptr);
    EXPECT_TRUE(journal.entries.isEmpty());

    machine.setState(&a);
    // Removal tells whether the state was registered; a second removal or null gives false.
    EXPECT_TRUE(machine.removeState(&a));
    EXPECT_FALSE(machine.removeState(&a));
    EXPECT_FALSE(machine.removeState(nullptr));
    journal.entries.clear();
    // Removed but still current, it is ignored like any unregistered state, so there is no
    // re-entry.
    machine.setState(&a); // still current, no longer registered
    EXPECT_EQ(machine.getState(), &a);
    EXPECT_TRUE(journal.entries.isEmpty());
}

TEST_F(StateMachineTest, RemovalsByIndexAndAll)
{
    // Index 2 is past the two states and -1 is before them; index 0 is a, the first registered.
    EXPECT_EQ(machine.removeState(2), nullptr);
    EXPECT_EQ(machine.removeState(-1), nullptr);
    EXPECT_EQ(machine.removeState(0), &a);
    EXPECT_EQ(machine.findState("b"), &b);
    machine.setState(&b);
    // Removing all states does not clear the current one.
    machine.removeAllStates();
    EXPECT_EQ(machine.getStateCount(), 0);
    EXPECT_EQ(machine.getState(), &b);
    journal.entries.clear();
    machine.setState(&b);
    EXPECT_TRUE(journal.entries.isEmpty());
}

TEST_F(StateMachineTest, NestedChangeFromAnEntryHookRunsInsideTheOuterOne)
{
    // a's entry hook changes to b before a's own change has been fully reported.
    a.onEntry = [&] { machine.setState(&b); };
    machine.setState(&a);
    EXPECT_EQ(machine.getState(), &b);
    EXPECT_EQ(journal.entries.first(), "a entry from null (current a)");
    // The outer change's report comes last, after the whole nested change, so a listener sees the
    // two changes reported in reverse order.
    EXPECT_EQ(journal.entries.last(), "StateEvent (id=STATE_CHANGED, source=null, opposite=a)");
    EXPECT_TRUE(journal.entries.contains("StateEvent (id=STATE_CHANGED, source=a, opposite=b)"));
}

TEST_F(StateMachineTest, DestroyedStateLeavesTheMachineAndIsNoLongerCurrent)
{
    auto doomed = std::make_unique<Named>(&machine, QString("d"), journal);
    machine.setState(doomed.get());
    // Destroying the current state clears it and unregisters it, while a and b remain.
    doomed.reset();
    EXPECT_EQ(machine.getState(), nullptr);
    EXPECT_EQ(machine.findState("d"), nullptr);
    EXPECT_EQ(machine.getStateCount(), 2);

    // A state may also outlive its machine.
    auto survivor = std::make_unique<Named>(nullptr, QString("s"), journal);
    {
        StateMachine shortLived(nullptr);
        // The state built with no machine is replaced here; when shortLived goes, the new state
        // forgets it.
        survivor = std::make_unique<Named>(&shortLived, QString("s"), journal);
    }
    EXPECT_EQ(survivor->getStateMachine(), nullptr);
}

TEST_F(StateMachineTest, StateAddedToASecondMachineLeavesBothWhenDestroyed)
{
    Journal otherJournal;
    StateMachine other(&otherJournal);
    auto shared = std::make_unique<Named>(&machine, QString("shared"), journal);
    // Built into machine and also added to other; destroying it must leave both.
    other.addState(shared.get());
    other.setState(shared.get());
    shared.reset();
    EXPECT_EQ(other.getState(), nullptr);
    EXPECT_EQ(other.getStateCount(), 0);
    EXPECT_EQ(machine.findState("shared"), nullptr);
}

TEST_F(StateMachineTest, StateDestroyedByAHookIsNeverReportedAgain)
{
    auto doomed = std::make_unique<Named>(&machine, QString("d"), journal);
    machine.setState(doomed.get());
    // b's entry hook destroys d, the state being left, partway through the change.
    b.onEntry = [&] { doomed.reset(); };
    journal.entries.clear();
    machine.setState(&b);
    EXPECT_EQ(machine.getState(), &b);
    // Once d is gone, the entry and change reports give null where d was, so no report names a
    // destroyed state.
    EXPECT_EQ(journal.entries,
              (QStringList{
                  "d exit to b",
                  "StateEvent (id=STATE_EXITED, source=d, opposite=b)",
                  "b entry from d (current b)",
                  "StateEvent (id=STATE_ENTERED, source=b, opposite=null)",
                  "StateEvent (id=STATE_CHANGED, source=null, opposite=b)",
              }));
}

// A machine destroyed by one of its own hooks or by its listener (a game
// that ends on a state change): the change stops right there and touches
// nothing of the machine (the sanitizer build sees any read of it). Each
// round destroys it at another step of a change to another state and of a
// re-entry of the current one.
TEST(StateMachineDestroyedWithinTest, TheChangeStopsAtTheStepThatDestroyedTheMachine)
{
    // Destroys the machine once the journal reaches destroyAt + 1 entries, so destroyAt is the
    // index of the last entry written.
    struct Destroyer : Journal {
        std::unique_ptr<StateMachine> machine;
        // -1 never fires: step runs after an append, so the journal never has 0 entries then.
        int destroyAt = -1;
        void handleStateEvent(const StateEvent& event) override
        {
            Journal::handleStateEvent(event);
            step();
        }
        // After the entry that the hook or the listener just made.
        void step()
        {
            if (entries.size() == destroyAt + 1)
                machine.reset();
        }
    };
    // Calls step after each hook as well as each report, so the machine can also die inside an
    // entry or exit hook.
    class Hooked : public Named {
    public:
        Hooked(StateMachine* machine, const QString& name, Destroyer& destroyer)
            : Named(machine, name, destroyer)
            , destroyer_(destroyer)
        {}
        void handleStateEntry(State* previous) override
        {
            Named::handleStateEntry(previous);
            destroyer_.step();
        }
        void handleStateExit(State* next) override
        {
            Named::handleStateExit(next);
            destroyer_.step();
        }

    private:
        Destroyer& destroyer_;
    };

    const QStringList toOther{
        "a exit to b",
        "StateEvent (id=STATE_EXITED, source=a, opposite=b)",
        "b entry from a (current b)",
        "StateEvent (id=STATE_ENTERED, source=b, opposite=a)",
        "StateEvent (id=STATE_CHANGED, source=a, opposite=b)",
    };
    const QStringList reentered{
        "a exit to a",
        "StateEvent (id=STATE_EXITED, source=a, opposite=a)",
        "a entry from a (current a)",
        "StateEvent (id=STATE_ENTERED, source=a, opposite=a)",
    };
    for (const bool reenter : {false, true}) {
        const QStringList& whole = reenter ? reentered : toOther;
        // Each round destroys the machine after another entry: at 2 of a change it dies in b's
        // entry hook, and only the first three entries may be written.
        for (int at = 0; at < whole.size(); ++at) {
            SCOPED_TRACE((reenter ? "re-entry, destroyed at " : "change, destroyed at ") + whole[at].toStdString());
            Destroyer destroyer;
            destroyer.machine = std::make_unique<StateMachine>(&destroyer);
            Hooked a(destroyer.machine.get(), QStringLiteral("a"), destroyer);
            Hooked b(destroyer.machine.get(), QStringLiteral("b"), destroyer);
            // destroyAt is still -1 here, so this first change completes before the journal is
            // cleared for the change under test.
            destroyer.machine->setState(&a);
            destroyer.entries.clear();
            destroyer.destroyAt = at;
            destroyer.machine->setState(reenter ? &a : &b);
            // The machine is gone, nothing after the destroying step was written, and the state no
            // longer points at the machine.
            EXPECT_EQ(destroyer.machine, nullptr);
            EXPECT_EQ(destroyer.entries, whole.mid(0, at + 1));
            EXPECT_EQ(a.getStateMachine(), nullptr);
        }
    }
}

} // namespace
