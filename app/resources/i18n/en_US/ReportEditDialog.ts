<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>ReportEditDialog</name>
    <message>
        <source>报告编辑</source>
        <translation>Report Editor</translation>
    </message>
    <message>
        <source>内窥镜检查报告单</source>
        <translation>Endoscopy Report</translation>
    </message>
    <message>
        <source>患者信息</source>
        <translation>Patient Info</translation>
    </message>
    <message>
        <source>姓名:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>性别:</source>
        <translation>Gender:</translation>
    </message>
    <message>
        <source>年龄:</source>
        <translation>Age:</translation>
    </message>
    <message>
        <source>病历号:</source>
        <translation>Case No.:</translation>
    </message>
    <message>
        <source>科室:</source>
        <translation>Dept:</translation>
    </message>
    <message>
        <source>床号:</source>
        <translation>Bed No.:</translation>
    </message>
    <message>
        <source>电话:</source>
        <translation>Phone:</translation>
    </message>
    <message>
        <source>检查日期:</source>
        <translation>Exam Date:</translation>
    </message>
    <message>
        <source>检查医生:</source>
        <translation>Doctor:</translation>
    </message>
    <message>
        <source>检查设备:</source>
        <translation>Device:</translation>
    </message>
    <message>
        <source>检查所见</source>
        <translation>Findings</translation>
    </message>
    <message>
        <source>诊断意见</source>
        <translation>Diagnosis</translation>
    </message>
    <message>
        <source>结论</source>
        <translation>Conclusion</translation>
    </message>
    <message>
        <source>检查图片（点击添加）</source>
        <translation>Images (Click to Add)</translation>
    </message>
    <message>
        <source>点击添加图片 1</source>
        <translation>Click to add image 1</translation>
    </message>
    <message>
        <source>点击添加图片 2</source>
        <translation>Click to add image 2</translation>
    </message>
    <message>
        <source>点击添加图片 3</source>
        <translation>Click to add image 3</translation>
    </message>
    <message>
        <source>点击添加图片 4</source>
        <translation>Click to add image 4</translation>
    </message>
    <message>
        <source>📄 保存 PDF</source>
        <translation>📄 Save PDF</translation>
    </message>
    <message>
        <source>📝 保存 Word</source>
        <translation>📝 Save Word</translation>
    </message>
    <message>
        <source>点击添加图片 %1</source>
        <translation>Click to add image %1</translation>
    </message>
    <message>
        <source>选择图片 %1</source>
        <translation>Select Image %1</translation>
    </message>
    <message>
        <source>图片文件 (*.jpg *.jpeg *.png *.bmp)</source>
        <translation>Image Files (*.jpg *.jpeg *.png *.bmp)</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>无法加载图片</source>
        <translation>Cannot load image</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>请输入患者姓名</source>
        <translation>Please enter patient name</translation>
    </message>
    <message>
        <source>PDF 报告已保存至:
%1</source>
        <translation>PDF saved to:
%1</translation>
    </message>
    <message>
        <source>Word 报告已保存至:
%1</source>
        <translation>Word saved to:
%1</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>生成 PDF 失败: %1</source>
        <translation>Failed to generate PDF: %1</translation>
    </message>
    <message>
        <source>生成 Word 失败: %1</source>
        <translation>Failed to generate Word: %1</translation>
    </message>
    <message>
        <source>其他图片...</source>
        <translation>Other picture...</translation>
    </message>
    <message>
        <source>移除图片</source>
        <translation>Remove picture</translation>
    </message>
</context>
</TS>
