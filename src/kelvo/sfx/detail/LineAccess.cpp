#include "LineAccess.h"

#include "kelvo/sfx/AudioSystem.h"
#include "kelvo/sfx/Line.h"
#include "Voice.h"

namespace libs::kelvo::sfx::detail {

void LineAccess::detach(Line& line, LineListener& listener)
{
    // unframed: the sound's destructor detaches it; a queued call served
    // meanwhile cannot destroy a sound whose destruction has begun
    line.removeLineListener(&listener);
    line.voice_->awaitDelivery(line.system_->engine(), false);
}

} // namespace libs::kelvo::sfx::detail
