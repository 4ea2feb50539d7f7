<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>摄像头：</source>
        <translation>Camera:</translation>
    </message>
    <message>
        <source>等待摄像头连接...</source>
        <translation>Waiting for camera...</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>摄像头选型</source>
        <translation>Camera Select</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>查看图片</source>
        <translation>Gallery</translation>
    </message>
    <message>
        <source>查看视频</source>
        <translation>Videos</translation>
    </message>
    <message>
        <source>录像</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>拍照</source>
        <translation>Capture</translation>
    </message>
    <message>
        <source>冻结</source>
        <translation>Freeze</translation>
    </message>
    <message>
        <source>切换</source>
        <translation>Switch</translation>
    </message>
    <message>
        <source>分辨率: %1x%2</source>
        <translation>Resolution: %1x%2</translation>
    </message>
    <message>
        <source>FPS: %1</source>
        <translation>FPS: %1</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>图片已保存</source>
        <translation>Image saved</translation>
    </message>
    <message>
        <source>图片保存失败</source>
        <translation>Failed to save image</translation>
    </message>
    <message>
        <source>结束</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>录像开始</source>
        <translation>Recording started</translation>
    </message>
    <message>
        <source>录像已保存</source>
        <translation>Recording saved</translation>
    </message>
    <message>
        <source>解冻</source>
        <translation>Unfreeze</translation>
    </message>
    <message>
        <source>冻结中......</source>
        <translation>Frozen...</translation>
    </message>
    <message>
        <source>检测到新的摄像头，请从下拉列表选择</source>
        <translation>New camera detected, please select from the list</translation>
    </message>
    <message>
        <source>摄像头正在切换中........</source>
        <translation>Switching camera...</translation>
    </message>
    <message>
        <source>正在刷新摄像头列表...</source>
        <translation>Refreshing camera list...</translation>
    </message>
    <message>
        <source>摄像头列表已刷新</source>
        <translation>Camera list refreshed</translation>
    </message>
    <message>
        <source>未检测到摄像头，请插入摄像头</source>
        <translation>No camera detected, please insert a camera</translation>
    </message>
    <message>
        <source>未检测到摄像头</source>
        <translation>No camera detected</translation>
    </message>
    <message>
        <source>摄像头被其他程序占用，正在重试</source>
        <translation>Camera in use by another program, retrying</translation>
    </message>
    <message>
        <source>摄像头没有画面，正在重试</source>
        <translation>Camera stopped sending, retrying</translation>
    </message>
    <message>
        <source>摄像头已断开</source>
        <translation>Camera disconnected</translation>
    </message>
    <message>
        <source>摄像头已恢复</source>
        <translation>Camera back</translation>
    </message>
    <message>
        <source>关机</source>
        <translation>Shutdown</translation>
    </message>
    <message>
        <source>全屏</source>
        <translation>Fullscreen</translation>
    </message>
    <message>
        <source>无法开始录像</source>
        <translation>Recording could not start</translation>
    </message>
    <message>
        <source>摄像头已断开，录像已保存</source>
        <translation>Camera disconnected, recording saved</translation>
    </message>
    <message>
        <source>录像写入失败，已保存部分</source>
        <translation>Write failed: partial video kept</translation>
    </message>
    <message>
        <source>检测到摄像头已断开</source>
        <translation>A camera was disconnected</translation>
    </message>
    <message>
        <source>录像没有画面，未保存</source>
        <translation>No frames recorded, nothing saved</translation>
    </message>
    <message>
        <source>无法打开文件管理器: %1</source>
        <translation>Could not open a file manager: %1</translation>
    </message>
    <message>
        <source>无法开始检查</source>
        <translation>The examination could not start</translation>
    </message>
    <message>
        <source>PACS</source>
        <translation>PACS</translation>
    </message>
    <message>
        <source>该检查没有可发送的 PDF 报告</source>
        <translation>This examination has no PDF report to send</translation>
    </message>
    <message>
        <source>未设置存档</source>
        <translation>No archive is set up</translation>
    </message>
    <message>
        <source>检查未能完整放入发送队列: %1</source>
        <translation>The examination could not be queued completely: %1</translation>
    </message>
    <message>
        <source>检查已放入发送队列</source>
        <translation>Examination queued for the archive</translation>
    </message>
</context>
</TS>
