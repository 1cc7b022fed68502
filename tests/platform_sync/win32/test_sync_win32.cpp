// What the system's own objects do: a name lives while any handle of it is
// open, and each object carries the security descriptor of the
// installation's objects.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include <gtest/gtest.h>

#include "plat_names.h"
#include "plat_sync.h"
#include "test_support.h"

using plat::NamedEvent;
using plat::WaitResult;

TEST(NamedSync, NameLivesWhileAHandleIsOpen) {
  zt::TempHome home;
  NamedEvent owner, opener, later;
  ASSERT_TRUE(owner.create("cgi_event"));
  ASSERT_TRUE(opener.open("cgi_event"));
  owner.close();
  EXPECT_TRUE(later.open("cgi_event")) << "the opener still holds it";
  EXPECT_TRUE(opener.set());
  EXPECT_EQ(later.wait(0), WaitResult::kSignaled) << "one object";
  opener.close();
  later.close();
  EXPECT_FALSE(later.open("cgi_event")) << "gone with its last handle";
}

// The access list: this account, the administrators and the system account,
// nobody else. Under Wine the list is stored and read back, but Wine does
// not enforce it against another account (it has none).
TEST(NamedSync, ObjectsAdmitOnlyThisAccountAndAdministrators) {
  zt::TempHome home;
  NamedEvent ev;
  ASSERT_TRUE(ev.create("SES00005"));
  const std::string narrow = plat::scopedName("SES00005");  // ASCII
  const std::wstring name(narrow.begin(), narrow.end());
  HANDLE h = ::OpenEventW(READ_CONTROL, FALSE, name.c_str());
  ASSERT_NE(h, nullptr);
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(::GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  LPWSTR text = nullptr;
  ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                     &text, nullptr));
  const std::wstring sddl(text);
  ::LocalFree(text);
  ::LocalFree(sd);
  ::CloseHandle(h);
  EXPECT_NE(sddl.find(L"D:P"), std::wstring::npos) << "no inherited entries";
  EXPECT_NE(sddl.find(L";;;BA)"), std::wstring::npos);
  EXPECT_NE(sddl.find(L";;;SY)"), std::wstring::npos);
  EXPECT_EQ(sddl.find(L";;;WD)"), std::wstring::npos) << "not everyone";
  EXPECT_EQ(sddl.find(L";;;BU)"), std::wstring::npos) << "not the users";
  ASSERT_NE(dacl, nullptr);
}
