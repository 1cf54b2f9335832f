// The end of this process's standard input: how a process that started us on a pipe says
// that it has gone or let go of us (it closed its end, or it ended and the system closed it).
#pragma once

namespace vorel::platform {

// Blocks until standard input ends: at its end of file, or at a read error, since a stream
// that cannot be read is no starter's any more either. Whatever arrives before is read and
// dropped, so a starter that writes to it is never held up by a full pipe.
void wait_for_end_of_input();

}  // namespace vorel::platform
