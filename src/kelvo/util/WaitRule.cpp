#include "kelvo/util/WaitRule.h"

#include <QCoreApplication>
#include <QThread>

namespace libs::kelvo::util {

bool WaitRule::onGuiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && application->thread() == QThread::currentThread();
}

void WaitRule::serveQueuedCalls()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

} // namespace libs::kelvo::util
