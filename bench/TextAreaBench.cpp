// The text area on a 1 MB text: word-wrapping it and drawing the first
// page, against the same greedy wrapping written plainly with one
// QFontMetrics and the page drawn with bare QPainter calls; then scrolling
// page by page (Page Down and a repaint), against drawing the same page of
// lines directly. Last, a text with a long run of blanks (a pasted log, wide
// indentation), wrapped and drawn, beside the plain wrapping of the prose:
// per megabyte it should cost no more than ordinary words.
#include "kelvo/animations/TextAreaAnimation.h"
#include "kelvo/gfx/FontManager.h"
#include "kelvo/gfx/ImageManager.h"
#include "kelvo/gfx/KeyEvent.h"
#include "kelvo/util/Debugger.h"

#include "support/Figures.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

using namespace libs::kelvo::gfx;
using namespace libs::kelvo::gfx::animations;

namespace {

constexpr qsizetype TARGET_CHARS = 1 << 20;
constexpr qsizetype BLANK_RUN = 1 << 14;
constexpr int WIDTH = 420;
constexpr int HEIGHT = 300;

// Prose-like text: words of the game's vocabulary, paragraphs of about 60
// words, now and then a long word.
QString makeText()
{
    const QStringList words = {
        QStringLiteral("the"),       QStringLiteral("hero"),      QStringLiteral("of"),     QStringLiteral("Tarvik"),
        QStringLiteral("walks"),     QStringLiteral("into"),      QStringLiteral("a"),      QStringLiteral("dark"),
        QStringLiteral("forest"),    QStringLiteral("where"),     QStringLiteral("wolves"), QStringLiteral("and"),
        QStringLiteral("bandits"),   QStringLiteral("wait"),      QStringLiteral("for"),    QStringLiteral("gold,"),
        QStringLiteral("swords"),    QStringLiteral("monarch's"), QStringLiteral("crown."), QStringLiteral("Beyond"),
        QStringLiteral("mountains"), QStringLiteral("lies"),      QStringLiteral("an"),     QStringLiteral("old"),
        QStringLiteral("castle"),    QStringLiteral("ruled"),     QStringLiteral("by"),     QStringLiteral("queen."),
    };
    QString text;
    text.reserve(TARGET_CHARS + 64);
    uint32_t seed = 12345;
    int inParagraph = 0;
    while (text.size() < TARGET_CHARS) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t pick = (seed >> 16) % 1000;
        text += pick == 999 ? QStringLiteral("Donaudampfschifffahrtsgesellschaftskapitaensmuetze")
                            : words[static_cast<qsizetype>(pick % words.size())];
        if (++inParagraph == 60) {
            text += u'\n';
            inParagraph = 0;
        } else {
            text += u' ';
        }
    }
    return text;
}

// The same greedy wrapping, written plainly: one metrics object, each
// paragraph split at blanks, a line broken when the next word would pass
// the width.
QStringList plainWrap(const QString& text, const QFont& font, int width)
{
    const QImage surface(1, 1, QImage::Format_ARGB32);
    const QFontMetrics metrics(font, &surface);
    QStringList lines;
    for (QStringView paragraph : QStringView(text).split(u'\n')) {
        QString line;
        for (QStringView word : paragraph.split(u' ')) {
            QString candidate = line;
            candidate.append(word);
            if (metrics.horizontalAdvance(candidate) > width && !line.trimmed().isEmpty()) {
                lines.append(line.trimmed());
                line = word.toString() + u' ';
            } else {
                line = candidate + u' ';
            }
        }
        lines.append(line.trimmed());
    }
    return lines;
}

void drawPage(QImage& target, const QStringList& lines, int first, const QFont& font)
{
    const QImage surface(1, 1, QImage::Format_ARGB32);
    const QFontMetrics metrics(font, &surface);
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(0, 0, target.width(), target.height(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    ImageManager::setMaxGraphicsQuality(&painter);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const int lh = metrics.lineSpacing();
    for (int i = 0; i < target.height() / lh && first + i < lines.size(); ++i)
        painter.drawText(0, i * lh + metrics.ascent(), lines[first + i]);
}

Image scrollBarSkin()
{
    Image image = ImageManager::createImage(84, 42);
    QPainter painter(image.get());
    painter.fillRect(0, 0, 84, 42, QColor(40, 44, 60));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    QApplication application(argc, argv);
    QTemporaryDir folder;
    libs::kelvo::util::Debugger::setBasePath(folder.path());
    ImageManager::saveImage(scrollBarSkin(), QStringLiteral("bars.png"));

    const QString text = makeText();
    const double megabytes = static_cast<double>(text.size()) / (1 << 20);
    const QFont font = TextAreaAnimation::DEFAULT_FONT;
    // The area wraps to its width less the vertical bar's column.
    const int wrapWidth = WIDTH - 84 / 6;

    // The sequencer draws into premultiplied images, as both do here.
    QImage frame(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    TextAreaAnimation area(QStringLiteral("bars.png"), 0, 0, WIDTH, HEIGHT, nullptr);
    area.setEnabled(true);
    area.setVisible(true);
    const double ours = kelvo_bench::bestSeconds(3, [&] {
        area.setText(text);
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        area.update(&painter, nullptr);
    });
    QStringList plainLines;
    QImage plainFrame(WIDTH, HEIGHT, QImage::Format_ARGB32_Premultiplied);
    const double plain = kelvo_bench::bestSeconds(3, [&] {
        plainLines = plainWrap(text, font, wrapWidth);
        drawPage(plainFrame, plainLines, 0, font);
    });
    if (plainLines != *area.getLines()) {
        std::fprintf(stderr, "TextAreaBench: the plain wrapping differs from the area's (%lld and %lld lines)\n",
                     static_cast<long long>(plainLines.size()), static_cast<long long>(area.getLines()->size()));
        return 1;
    }
    kelvo_bench::figure("text_area_wrap_and_draw_1mb", megabytes / ours, "MB/s", "plain_qfontmetrics_wrap_and_draw",
                        megabytes / plain);
    kelvo_bench::figure("text_area_lines", static_cast<double>(plainLines.size()), "lines");

    // Scrolling: Page Down and the next frame, page after page.
    constexpr int PAGES = 400;
    KeyEvent pageDown(KeyEvent::KEY_PRESSED, nullptr, 0, 0, KeyEvent::VK_PAGE_DOWN, 0);
    area.setViewportY(0);
    const double scroll = kelvo_bench::bestSeconds(3, [&] {
        area.setViewportY(0);
        for (int i = 0; i < PAGES; ++i) {
            area.processKeyEvent(pageDown);
            frame.fill(Qt::transparent);
            QPainter painter(&frame);
            area.update(&painter, nullptr);
        }
    });
    const int lh = FontManager::getMaxHeight(font);
    const int page = (area.getViewableHeight() / area.getIncrement()) * area.getIncrement();
    const double direct = kelvo_bench::bestSeconds(3, [&] {
        for (int i = 1; i <= PAGES; ++i)
            drawPage(plainFrame, plainLines, i * page / lh, font);
    });
    kelvo_bench::figure("text_area_scroll_page_us", scroll / PAGES * 1e6, "us", "qpainter_draw_page_us",
                        direct / PAGES * 1e6);

    // One run of blanks between two words.
    const QString blanks = u'a' + QString(BLANK_RUN, u' ') + u'b';
    const double blankRun = kelvo_bench::bestSeconds(3, [&] {
        area.setText(blanks);
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        area.update(&painter, nullptr);
    });
    if (*area.getLines() != QStringList{QStringLiteral("a"), QStringLiteral("b")}) {
        std::fprintf(stderr, "TextAreaBench: the run of blanks wraps into %lld lines, not \"a\" and \"b\"\n",
                     static_cast<long long>(area.getLines()->size()));
        return 1;
    }
    kelvo_bench::figure("text_area_wrap_and_draw_blank_run_16k",
                        static_cast<double>(blanks.size()) / (1 << 20) / blankRun, "MB/s",
                        "plain_qfontmetrics_wrap_and_draw", megabytes / plain);
    return 0;
}
