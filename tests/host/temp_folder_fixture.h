// The fixture of every test that needs a folder: each test gets a fresh TempFolder, removed
// after the test with all it holds. Base is the fixture it extends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "temp_folder.h"

template <class Base = ::testing::Test>
class TempFolderTest : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    folder_ = std::make_unique<TempFolder>();
    ASSERT_TRUE(folder_->made());
    dir_ = folder_->path();
  }
  void TearDown() override {
    EXPECT_TRUE(folder_ == nullptr || folder_->remove()) << "could not remove " << dir_;
    folder_.reset();
    Base::TearDown();
  }

  // The path of an entry in the test's folder.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;

 private:
  std::unique_ptr<TempFolder> folder_;
};
