#pragma once

// What the widget tests share: skins drawn by code whose cells have distinct
// colours, a fixture with its own base folder and recording default sounds,
// an action recorder, and event makers.

#include "kelvo/animations/ActionEvent.h"
#include "kelvo/animations/ActionListener.h"
#include "kelvo/gfx/Animation.h"
#include "kelvo/gfx/FocusEvent.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/gfx/MouseEvent.h"
#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/BufferedSound.h"
#include "kelvo/sfx/SoundEvent.h"
#include "kelvo/sfx/SoundListener.h"
#include "kelvo/sfx/SoundManager.h"
#include "kelvo/util/Debugger.h"

#include <QDataStream>
#include <QFile>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

namespace kelvo_test {

namespace gfx = libs::kelvo::gfx;
namespace animations = libs::kelvo::gfx::animations;
namespace sfx = libs::kelvo::sfx;

// The colour of pixel column lx of cell (column, row): red and green tell the
// cell, blue the column inside it, so a test sees which piece and which of its
// columns landed where.
inline QRgb cellPixel(int column, int row, int lx)
{
    return qRgba(40 + 50 * column, 40 + 50 * row, std::min(255, 8 * lx), 255);
}

// A columns x rows skin of cw x ch cells coloured by cellPixel; extra pixels
// right and below (a skin not divisible by the grid) are magenta.
inline gfx::Image cellSkin(int columns, int rows, int cw, int ch, int extraX = 0, int extraY = 0)
{
    auto image = std::make_shared<QImage>(columns * cw + extraX, rows * ch + extraY, QImage::Format_ARGB32);
    image->fill(qRgba(255, 0, 255, 255));
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    image->setPixel(column * cw + x, row * ch + y, cellPixel(column, row, x));
    return image;
}

// Counts the starts of one sound.
class StartCounter : public sfx::SoundListener {
public:
    void handleSoundEvent(const sfx::SoundEvent& event) override
    {
        if (event.getID() == sfx::SoundEvent::SOUND_STARTED)
            ++starts;
    }
    std::atomic<int> starts{0};
};

// Records every action event it hears.
class ActionRecorder : public animations::ActionListener {
public:
    void actionPerformed(const animations::ActionEvent& event) override
    {
        sources.push_back(event.getSource());
        commands.append(event.getActionCommand().value_or(QStringLiteral("<none>")));
        ids.push_back(event.getID());
    }
    QStringList commands;
    std::vector<gfx::Animation*> sources;
    std::vector<int> ids;
};

inline gfx::KeyEvent key(int code, int modifiers = 0, int id = gfx::KeyEvent::KEY_PRESSED)
{
    return gfx::KeyEvent(id, nullptr, 0, modifiers, code, 0);
}

inline gfx::MouseEvent mouse(int id, int x, int y, int button = gfx::MouseEvent::BUTTON1)
{
    return gfx::MouseEvent(id, nullptr, 0, 0, x, y, 1, false, button);
}

inline gfx::FocusEvent focus(int id)
{
    return gfx::FocusEvent(id, nullptr);
}

// A silent 16-bit mono wave file of `frames` frames.
inline void writeWave(const QString& path, int frames)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 data = static_cast<quint32>(frames) * 2;
    out.writeRawData("RIFF", 4);
    out << quint32(36 + data);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(44100) << quint32(88200) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << data;
    for (int i = 0; i < frames; ++i)
        out << qint16(0);
}

// Each test has a base folder of its own for skins, a virtual audio output
// and a recording sound in each default slot.
class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        libs::kelvo::util::Debugger::setBasePath(dir.path());
        system = sfx::AudioSystem::createVirtual(44100, 1, 64);
        sfx::AudioSystem::setDefault(system);
        sfx::SoundManager::reset();
        writeWave(dir.filePath(QStringLiteral("tick.wav")), 64);
        for (int slot = 0; slot < 4; ++slot) {
            auto sound = std::make_shared<sfx::BufferedSound>(QStringLiteral("tick.wav"));
            sound->addSoundListener(&counters[slot]);
            sfx::SoundManager::setDefaultSound(static_cast<sfx::SoundManager::DefaultSound>(slot), sound);
        }
    }

    void TearDown() override
    {
        sfx::SoundManager::reset();
        system->waitForNotifications();
        sfx::AudioSystem::setDefault(nullptr);
        libs::kelvo::util::Debugger::setBasePath(std::nullopt);
        libs::kelvo::util::Debugger::setDebugLevel(libs::kelvo::util::Debugger::SILENT);
    }

    // Saves a skin under the base folder and returns its file name; each
    // name is new, so no test sees another's cached image.
    QString skin(const gfx::Image& image)
    {
        const QString name = QStringLiteral("skin%1.png").arg(++skins);
        gfx::ImageManager::saveImage(image, name);
        return name;
    }

    // How often each default sound started so far.
    int started(sfx::SoundManager::DefaultSound slot)
    {
        system->waitForNotifications();
        return counters[slot].starts.load();
    }
    std::array<int, 4> allStarted()
    {
        system->waitForNotifications();
        return {counters[0].starts.load(), counters[1].starts.load(), counters[2].starts.load(),
                counters[3].starts.load()};
    }

    // One frame of the node drawn into a transparent image of that size, as
    // the observer's pass would (none: drawn by hand).
    static QImage render(gfx::Animation& node, int width, int height, gfx::Sequencer* observer = nullptr)
    {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        node.update(&painter, observer);
        painter.end();
        return image;
    }

    QTemporaryDir dir;
    std::shared_ptr<sfx::AudioSystem> system;
    std::array<StartCounter, 4> counters;
    ActionRecorder actions;
    static inline int skins = 0;
};

} // namespace kelvo_test
