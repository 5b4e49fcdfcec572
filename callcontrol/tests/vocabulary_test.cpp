// The code sets: values and names typed from their definitions, and the name tables' own invariants.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cfxcodes.h"

namespace {

// The expected values are literal numbers, so a code inserted or moved in a set shows up as a
// mismatch. Similar names don't imply equal numbers across sets: CFX_CB_VIDEO_LINE_QUALITY is 35
// but ZQV_CB_VIDEO_LINE_QUALITY is 26. The VFX_ERR_ and CFX_ERR_ codes, by contrast, interleave in
// one run of numbers.
TEST(Vocabulary, EnumeratorsHaveTheirFixedValues) {
  struct Case {
    int value;
    int expected;
  } const cases[] = {
      {CFX_CB_AUDIO_CONNECTED, 0},
      {CFX_CB_AUDIO_CALL_FAILED, 7},
      {CFX_CB_VIDEO_CONNECTED, 9},
      {CFX_CB_VIDEO_CALL_FAILED, 19},
      {CFX_CB_TAPI_INUSE, 32},
      {CFX_CB_TAPI_FREE, 33},
      {CFX_CB_VIDEO_LINE_QUALITY, 35},
      {CFX_CB_VIDEO_TX_CHANNEL_ACK, 37},
      {CFX_CB_VIDEO_RX_CHANNEL_REQ, 38},
      {CFX_CB_VIDEO_RX_NEW_BIT_RATE, 42},
      {VFX_ERR_OK, 0},
      {VFX_ERR_CONTROL_ZQV, 3},
      {VFX_ERR_CREATE_KESH_LOAD, 13},
      {VFX_ERR_CREATE_SM_LOAD, 16},
      {VFX_ERR_CREATE_ZQV_LOAD, 18},
      {VFX_ERR_NO_SESSION_MANAGER_HANDLE, 71},
      {CFX_ERR_BAD_ANSWER_CALL_STATE, 72},
      {CFX_ERR_NETWORK_ERROR, 80},
      {VFX_ERR_STATE, 81},
      {VFX_ERR_CREATE_MORVEK_LOAD, 84},
      {CFX_ERR_INIT_COMM, 86},
      {CFX_ERR_NO_INTERSECTING_AUDIO_CAPS, 92},
      {CFX_MT_VIDEO, 2},
      {CFX_DIR_RECV, 2},
      {CFX_DIR_UNDEFINED, 3},
      {ZQV_CNTL_SET_DISPLAY_RATE, 0},
      {ZQV_CNTL_SET_QUALITY, 9},
      {ZQV_CNTL_INIT_H324COMM, 16},
      {ZQV_CNTL_INIT_H323COMM, 33},
      {ZQV_CNTL_GET_REM_VELOR_VERSION, 43},
      {ZQV_CNTL_PRE_SHUTDOWN_COMM, 47},
      {ZQV_CNTL_COMM_CHAN_CALLBACK, 55},
      {ZQV_CNTL_SET_INCOMING_BITRATE, 62},
      {ZQV_CB_VIDEO_LINE_QUALITY, 26},
      {ZQV_CB_FRU_STATE, 27},
      {ZQV_ERR_REG_WRITE, 57},
      {ZQV_ERR_BADRESIZE, 81},
      {STILL_BEGIN_SESSION, 0},
      {STILL_FRAME_ACCEPTED, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, c.expected);
  }
}

TEST(Vocabulary, NamesFoundByValue) {
  struct Case {
    // The three lookups share this signature, which lets one table drive them all.
    const char* (*lookup)(int);
    int code;
    const char* name;
  } const cases[] = {
      {cfx::ZqvCallbackName, 0, "ZQV_CB_DUMMY_ZERO_PLACEHOLDER"},
      {cfx::ZqvCallbackName, 3, "ZQV_CB_INCOMING_VIDEO_WAITING_FOR_KEYFRAME"},
      {cfx::ZqvCallbackName, 20, "ZQV_CB_OPEN_CHANNEL_INDICATION"},
      {cfx::ZqvCallbackName, 25, "ZQV_CB_FOTREL_SNAPSHOT"},
      {cfx::ZqvCallbackName, 26, "ZQV_CB_VIDEO_LINE_QUALITY"},
      {cfx::ZqvCallbackName, 27, "ZQV_CB_FRU_STATE"},
      {cfx::ZqvErrorName, 0, "ZQV_ERR_OK"},
      {cfx::ZqvErrorName, 1, "ZQV_SKIP_COMPRESSION"},  // the one without the ERR mark
      {cfx::ZqvErrorName, 30, "ZQV_ERR_PARAM_2_REQUIRED"},
      {cfx::ZqvErrorName, 57, "ZQV_ERR_REG_WRITE"},
      {cfx::ZqvErrorName, 75, "ZQV_ERR_PROFILE2_TO_PROFILE1"},
      {cfx::ZqvErrorName, 81, "ZQV_ERR_BADRESIZE"},
      {cfx::VfxErrorName, 0, "VFX_ERR_OK"},
      {cfx::VfxErrorName, 1, "VFX_ERR_ATTACH_REPARENT"},
      {cfx::VfxErrorName, 17, "VFX_ERR_CREATE_ZQV_CREATE"},
      {cfx::VfxErrorName, 71, "VFX_ERR_NO_SESSION_MANAGER_HANDLE"},
      {cfx::VfxErrorName, 72, "CFX_ERR_BAD_ANSWER_CALL_STATE"},  // first of the CFX_ block
      {cfx::VfxErrorName, 80, "CFX_ERR_NETWORK_ERROR"},
      {cfx::VfxErrorName, 81, "VFX_ERR_STATE"},  // back to VFX_ inside the CFX_ run
      {cfx::VfxErrorName, 85, "VFX_ERR_BAD_PARAM"},
      {cfx::VfxErrorName, 86, "CFX_ERR_INIT_COMM"},
      {cfx::VfxErrorName, 90, "VFX_ERR_FLOWCONT_FAILED"},
      {cfx::VfxErrorName, 92, "CFX_ERR_NO_INTERSECTING_AUDIO_CAPS"},
  };
  for (const Case& c : cases) {
    // EXPECT_STREQ compares the text and not the pointers, and the streamed code tells which row
    // failed.
    EXPECT_STREQ(c.lookup(c.code), c.name) << c.code;
  }
}

// An unnamed value gives a printable string and not null, so the result can go straight into a
// message. The loop tries values far outside on both sides.
TEST(Vocabulary, ValuesOutsideASetHaveNoName) {
  for (auto lookup : {cfx::ZqvCallbackName, cfx::ZqvErrorName, cfx::VfxErrorName}) {
    EXPECT_STREQ(lookup(-1), "<unknown>");
    EXPECT_STREQ(lookup(1000), "<unknown>");
  }
  // These are the first values past each end, where an off-by-one bound would show: the last named
  // codes are 27, 81 and 92.
  EXPECT_STREQ(cfx::ZqvCallbackName(28), "<unknown>");
  EXPECT_STREQ(cfx::ZqvErrorName(82), "<unknown>");
  EXPECT_STREQ(cfx::VfxErrorName(93), "<unknown>");
}

// The codes of each set run from 0 without gaps, so a table's count is its last code plus one, for
// example 28 for codes 0 to 27. Adding a code means changing the count here as well as the table.
TEST(Vocabulary, NameTablesCoverEveryCodeOnceWithTheirPrefixes) {
  struct Table {
    cfx::NameTable table;
    size_t count;
    std::vector<std::string> prefixes;
  } const tables[] = {
      {cfx::ZqvCallbackNames(), 28, {"ZQV_CB_"}},
      {cfx::ZqvErrorNames(), 82, {"ZQV_ERR_", "ZQV_SKIP_"}},
      {cfx::VfxErrorNames(), 93, {"VFX_ERR_", "CFX_ERR_"}},
  };
  for (const Table& t : tables) {
    ASSERT_EQ(t.table.count, t.count);
    // The set is fresh for each table, so a name must be unique within its own table only.
    std::set<std::string> seen;
    for (size_t i = 0; i < t.table.count; ++i) {
      // This has to stop the test, because building a std::string from a null pointer on the next
      // line is undefined.
      ASSERT_NE(t.table.names[i], nullptr) << i;
      std::string name = t.table.names[i];
      bool prefixed = false;
      for (const std::string& p : t.prefixes) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The size check rejects a bare prefix with nothing after it. One matching
        // prefix is enough, so ZQV_SKIP_COMPRESSION passes through the second entry of its list.
        prefixed = prefixed || (name.rfind(p, 0) == 0 && name.size() > p.size());
      }
      EXPECT_TRUE(prefixed) << name;
      // The second member of insert's result is false when the name was already present.
      EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
    }
  }
}

}  // namespace
