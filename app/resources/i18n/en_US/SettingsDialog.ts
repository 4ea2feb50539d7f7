<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>SettingsDialog</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>格式化</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>语言</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>软件更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>画面设置</source>
        <translation>Video Settings</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>查看报告</source>
        <translation>View Report</translation>
    </message>
    <message>
        <source>注意！</source>
        <translation>Notice!</translation>
    </message>
    <message>
        <source>是否删除图片及录制的视频？</source>
        <translation>Delete all images and videos?</translation>
    </message>
    <message>
        <source>当前已是最新版本</source>
        <translation>Already the latest version</translation>
    </message>
    <message>
        <source>%1
版本: %2</source>
        <translation>%1
Version: %2</translation>
    </message>
    <message>
        <source>TCP服务</source>
        <translation>TCP Server</translation>
    </message>
    <message>
        <source>报告</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>已删除的文件: %1</source>
        <translation>Files removed: %1</translation>
    </message>
    <message>
        <source>无法删除的文件: %1</source>
        <translation>Files that could not be removed: %1</translation>
    </message>
    <message>
        <source>格式化完成</source>
        <translation>Format Complete</translation>
    </message>
    <message>
        <source>快捷键:</source>
        <translation>Keys:</translation>
    </message>
    <message>
        <source>无法打开文件管理器，报告位于:
%1</source>
        <translation>Could not open a file manager. The reports are in:
%1</translation>
    </message>
    <message>
        <source>PACS</source>
        <translation>PACS</translation>
    </message>
    <message>
        <source>账户</source>
        <translation>Accounts</translation>
    </message>
</context>
</TS>
