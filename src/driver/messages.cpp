#include "driver/messages.h"

#include <cstdio>

namespace {

struct Message {
    bool AfterOpenLine;  // may follow the progress line or the allocation line: begins with a line feed
    const char* Text;    // "%s" stands for the textualfile argument (or the temporary directory)
};

Message MessageOf(Failure failure) {
    switch (failure) {
        case Failure::PatternTooLong: return {false, "Mirelund: Incoming xgram exceeding the limit.\n"};
        case Failure::ExactPatternTooShort: return {false, "Mirelund: Incoming xgram should be longer than 1 char.\n"};
        case Failure::BufferSizeOutOfRange:
            return {false, "Mirelund: MasterBufferSize should be from 1 to 2097151 (KB).\n"};
        case Failure::AllocationDenied: return {true, "Mirelund: Needed memory allocation denied!\n\n"};
        case Failure::CantOpenTextualFile: return {false, "Mirelund: Can't open %s file.\n"};
        case Failure::TextualFileIsDump:
            return {false, "Mirelund: Can't search %s file, it is the dump file Mirelund.txt.\n"};
        case Failure::CantOpenDump: return {false, "Mirelund: Can't open Mirelund.txt file.\n"};
        case Failure::DumpInUse: return {false, "Mirelund: Can't lock Mirelund.txt file, another run is writing it.\n"};
        case Failure::TooLongLine:
            return {true, "Mirelund: Failure! Too long line encountered. Increase Master-Buffer size.\n"};
        case Failure::CantReadTextualFile: return {true, "Mirelund: Failure! Can't read %s file.\n"};
        case Failure::CantWriteDump: return {true, "Mirelund: Failure! Can't write Mirelund.txt file.\n"};
        case Failure::CantWriteStore:
            return {true,
                    "Mirelund: Failure! Can't write a temporary file of records for Mirelund.txt, neither "
                    "beside it nor in %s.\n"};
    }
    return {false, "Mirelund: Failure!\n"};
}

}  // namespace

int Fail(Failure failure, const char* fileName) {
    const Message message = MessageOf(failure);
    if (message.AfterOpenLine) std::fputs("\n", stdout);
    // The texts are constants; the file name is only ever an argument, never a format.
    std::printf(message.Text, fileName != nullptr ? fileName : "");
    std::fflush(stdout);
    return 1;
}
