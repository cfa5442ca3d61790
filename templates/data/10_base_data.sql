-- What every account set starts with: system values and switches, the
-- administrator, voucher types, the chart of accounts, settlement methods,
-- dictionaries and form layouts. No goods, partners or stock.
--
-- The operator 'admin' has an empty password: set one before the account
-- set goes into use.

SET NOCOUNT ON
GO

INSERT INTO sysdata (SubName, SubValue, Comment) VALUES ('DBVersion', '1.0', N'数据库版本')
INSERT INTO sysdata (SubName, SubValue, Comment) VALUES ('CompanyName', '', N'公司名称')
INSERT INTO sysdata (SubName, SubValue, Comment) VALUES ('CurrentYear', CAST(YEAR(GETDATE()) AS varchar(4)), N'当前会计年度')
INSERT INTO sysdata (SubName, SubValue, Comment) VALUES ('StartDate', CONVERT(varchar(10), GETDATE(), 120), N'启用日期')
INSERT INTO sysdata (SubName, SubValue, Comment) VALUES ('LockDate', '', N'关账日期')
INSERT INTO sysdata (SubName, SubValue, Comment) VALUES ('PriceDigits', '2', N'单价小数位数')
INSERT INTO sysdata (SubName, SubValue, Comment) VALUES ('QtyDigits', '0', N'数量小数位数')
GO

INSERT INTO syscon (ID, Name, Stat) VALUES (1, N'允许负库存', 1)
INSERT INTO syscon (ID, Name, Stat) VALUES (2, N'启用颜色尺码', 1)
INSERT INTO syscon (ID, Name, Stat) VALUES (3, N'零售单自动审核', 1)
INSERT INTO syscon (ID, Name, Stat) VALUES (4, N'会员积分', 1)
INSERT INTO syscon (ID, Name, Stat) VALUES (5, N'按门店定价', 0)
GO

INSERT INTO loginuser (OperatorID, UserCode, FullName, Password, IsAdmin) VALUES ('admin', 'admin', N'系统管理员', '', 1)
GO

-- Voucher types: classes have negative numbers and cannot be picked.
INSERT INTO vchtype (vchtype, typeId, ParId, sonnum, usercode, FullName, NumberHead, IfChoose) VALUES (-1, '00001', '00000', 2, '01', N'进货', '', 0)
INSERT INTO vchtype (vchtype, typeId, ParId, sonnum, usercode, FullName, NumberHead, IfChoose) VALUES (-2, '00002', '00000', 2, '02', N'销售', '', 0)
INSERT INTO vchtype (vchtype, typeId, ParId, sonnum, usercode, FullName, NumberHead, IfChoose) VALUES (-3, '00003', '00000', 2, '03', N'库存', '', 0)
INSERT INTO vchtype (vchtype, typeId, ParId, sonnum, usercode, FullName, NumberHead, IfChoose) VALUES (-4, '00004', '00000', 2, '04', N'零售', '', 0)
INSERT INTO vchtype (vchtype, typeId, ParId, sonnum, usercode, FullName, NumberHead, IfChoose) VALUES (-5, '00005', '00000', 2, '05', N'钱流', '', 0)
INSERT INTO vchtype (vchtype, typeId, ParId, usercode, FullName, NumberHead) VALUES (34, '0000100001', '00001', '0101', N'进货单', 'JH')
INSERT INTO vchtype (vchtype, typeId, ParId, usercode, FullName, NumberHead) VALUES (6, '0000100002', '00001', '0102', N'进货退货单', 'JT')
INSERT INTO vchtype (vchtype, typeId, ParId, usercode, FullName, NumberHead) VALUES (11, '0000200001', '00002', '0201', N'销售单', 'XS')
INSERT INTO vchtype (vchtype, typeId, ParId, usercode, FullName, NumberHead) VALUES (45, '0000200002', '00002', '0202', N'销售退货单', 'XT')
INSERT INTO vchtype (vchtype, typeId, ParId, usercode, FullName, NumberHead) VALUES (17, '0000300001', '00003', '0301', N'调拨单', 'DB')
INSERT INTO vchtype (vchtype, typeId, ParId, usercode, FullName, NumberHead) VALUES (9, '0000300002', '00003', '0302', N'盘点单', 'PD')
INSERT INTO vchtype (vchtype, typeId, ParId, usercode, FullName, NumberHead, IfChoose) VALUES (305, '0000400001', '00004', '0401', N'零售单', 'LS', 0)
INSERT INTO vchtype (vchtype, typeId, ParId, usercode, FullName, NumberHead, IfChoose) VALUES (306, '0000400002', '00004', '0402', N'零售退货单', 'LT', 0)
INSERT INTO vchtype (vchtype, typeId, ParId, usercode, FullName, NumberHead) VALUES (4, '0000500001', '00005', '0501', N'收款单', 'SK')
INSERT INTO vchtype (vchtype, typeId, ParId, usercode, FullName, NumberHead) VALUES (66, '0000500002', '00005', '0502', N'付款单', 'FK')
GO

INSERT INTO otype (typeId, vchtype, usercode, FullName) VALUES ('00001', 0, '01', N'正常业务')
INSERT INTO otype (typeId, vchtype, usercode, FullName) VALUES ('00002', 305, '02', N'门店零售')
INSERT INTO otype (typeId, vchtype, usercode, FullName) VALUES ('00003', 11, '03', N'批发销售')
INSERT INTO otype (typeId, vchtype, usercode, FullName) VALUES ('00004', 34, '04', N'采购进货')
GO

-- Chart of accounts. SysNo: 1 cash, 2 bank, 3 receivables, 4 payables,
-- 5 stock, 6 sales income, 7 cost of sales, 8 member card deposits.
INSERT INTO atype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, SubjectType, SysNo) VALUES ('00001', '00000', 1, 5, 5, '1', N'资产', 8, 0)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000100001', '00001', 2, '1001', N'现金', 1, 1)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000100002', '00001', 2, '1002', N'银行存款', 2, 2)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000100003', '00001', 2, '1131', N'应收账款', 8, 3)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000100004', '00001', 2, '1243', N'库存商品', 8, 5)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000100005', '00001', 2, '1501', N'固定资产', 16, 0)
INSERT INTO atype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, SubjectType, SysNo) VALUES ('00002', '00000', 1, 3, 3, '2', N'负债', 9, 0)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000200001', '00002', 2, '2121', N'应付账款', 9, 4)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000200002', '00002', 2, '2131', N'会员储值', 9, 8)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000200003', '00002', 2, '2101', N'短期借款', 17, 0)
INSERT INTO atype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, SubjectType, SysNo) VALUES ('00003', '00000', 1, 1, 1, '3', N'所有者权益', 13, 0)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000300001', '00003', 2, '3101', N'实收资本', 13, 0)
INSERT INTO atype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, SubjectType, SysNo) VALUES ('00004', '00000', 1, 2, 2, '5', N'收入', 10, 0)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000400001', '00004', 2, '5101', N'主营业务收入', 10, 6)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000400002', '00004', 2, '5301', N'其他业务收入', 15, 0)
INSERT INTO atype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, SubjectType, SysNo) VALUES ('00005', '00000', 1, 4, 4, '54', N'成本费用', 11, 0)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000500001', '00005', 2, '5401', N'主营业务成本', 14, 7)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000500002', '00005', 2, '5501', N'营业费用', 5, 0)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000500003', '00005', 2, '5502', N'管理费用', 6, 0)
INSERT INTO atype (typeId, ParId, leveal, usercode, FullName, SubjectType, SysNo) VALUES ('0000500004', '00005', 2, '5503', N'财务费用', 7, 0)
GO

INSERT INTO dwtype (typeId, AtypeID, usercode, FullName) VALUES ('00001', '0000500002', '01', N'门店')
INSERT INTO dwtype (typeId, AtypeID, usercode, FullName) VALUES ('00002', '0000500003', '02', N'总部')
INSERT INTO cbdx (typeId, AtypeID, usercode, FullName) VALUES ('00001', '0000500001', '01', N'商品成本')
GO

-- Settlement methods, price grades, sales counters.
INSERT INTO mtype (typeId, usercode, FullName) VALUES ('00001', '01', N'现金')
INSERT INTO mtype (typeId, usercode, FullName) VALUES ('00002', '02', N'银行卡')
INSERT INTO mtype (typeId, usercode, FullName) VALUES ('00003', '03', N'储值卡')
INSERT INTO mtype (typeId, usercode, FullName) VALUES ('00004', '04', N'代金券')
INSERT INTO jtype (typeId, usercode, FullName) VALUES ('00001', '01', N'零售价')
INSERT INTO jtype (typeId, usercode, FullName) VALUES ('00002', '02', N'会员价')
INSERT INTO jtype (typeId, usercode, FullName) VALUES ('00003', '03', N'批发价')
INSERT INTO ztype (typeId, usercode, FullName) VALUES ('00001', '01', N'收银台')
GO

INSERT INTO VipCardTypes (CardTypeID, usercode, TypeName, Discount, IntegralRate) VALUES (1, '01', N'普通卡', 1, 1)
GO

-- Dictionaries shared by every client version.
INSERT INTO t_Strings (Version, StringNo, Strings) VALUES (0, 1, N'确定')
INSERT INTO t_Strings (Version, StringNo, Strings) VALUES (0, 2, N'取消')
INSERT INTO t_Strings (Version, StringNo, Strings) VALUES (0, 3, N'保存')
INSERT INTO t_Strings (Version, StringNo, Strings) VALUES (0, 4, N'打印')
INSERT INTO t_Strings (Version, StringNo, Strings) VALUES (0, 5, N'退出')
INSERT INTO t_Messages (Version, MessageNo, Messages) VALUES (0, 1, N'操作员或口令错误！')
INSERT INTO t_Messages (Version, MessageNo, Messages) VALUES (0, 2, N'数据已保存。')
INSERT INTO t_Messages (Version, MessageNo, Messages) VALUES (0, 3, N'确定要删除选中的记录吗？')
INSERT INTO t_Messages (Version, MessageNo, Messages) VALUES (0, 4, N'库存不足！')
INSERT INTO t_Messages (Version, MessageNo, Messages) VALUES (0, 5, N'单据已审核，不能修改。')
INSERT INTO t_ButtonType (Version, ButtonID, Caption, Hint, ImageIndex, ShortCut) VALUES (0, 1, N'新增', N'新增记录', 0, 'F2')
INSERT INTO t_ButtonType (Version, ButtonID, Caption, Hint, ImageIndex, ShortCut) VALUES (0, 2, N'修改', N'修改记录', 1, 'F3')
INSERT INTO t_ButtonType (Version, ButtonID, Caption, Hint, ImageIndex, ShortCut) VALUES (0, 3, N'删除', N'删除记录', 2, 'Del')
INSERT INTO t_ButtonType (Version, ButtonID, Caption, Hint, ImageIndex, ShortCut) VALUES (0, 4, N'查询', N'查询记录', 3, 'F5')
INSERT INTO t_ButtonType (Version, ButtonID, Caption, Hint, ImageIndex, ShortCut) VALUES (0, 5, N'打印', N'打印', 4, 'Ctrl+P')
INSERT INTO t_DataType (Version, DataTypeID, Name, DisplayFormat, DecimalDigits) VALUES (0, 1, N'数量', '#,##0', 0)
INSERT INTO t_DataType (Version, DataTypeID, Name, DisplayFormat, DecimalDigits) VALUES (0, 2, N'单价', '#,##0.00', 2)
INSERT INTO t_DataType (Version, DataTypeID, Name, DisplayFormat, DecimalDigits) VALUES (0, 3, N'金额', '#,##0.00', 2)
INSERT INTO t_DataType (Version, DataTypeID, Name, DisplayFormat, DecimalDigits) VALUES (0, 4, N'折扣', '0.00', 2)
INSERT INTO t_DataType (Version, DataTypeID, Name, DisplayFormat, DecimalDigits) VALUES (0, 5, N'日期', 'yyyy-mm-dd', 0)
GO

-- Column layouts of the client forms.
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmSelectPtype', 1, 'usercode', N'编号', 80, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmSelectPtype', 2, 'fullname', N'全名', 160, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmSelectPtype', 3, 'standard', N'规格', 80, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmSelectPtype', 4, 'unit', N'单位', 40, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmSelectPtype', 5, 'retailprice', N'零售价', 70, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmSelectPtype', 6, 'qty', N'库存', 60, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmSelectBtype', 1, 'usercode', N'编号', 80, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmSelectBtype', 2, 'fullname', N'全名', 160, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmSelectBtype', 3, 'tel', N'电话', 100, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmSelectBtype', 4, 'artotal', N'应收', 80, 0)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmPosSale', 1, 'usercode', N'编号', 80, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmPosSale', 2, 'fullname', N'品名', 160, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmPosSale', 3, 'colorname', N'颜色', 50, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmPosSale', 4, 'sizename', N'尺码', 50, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmPosSale', 5, 'qty', N'数量', 50, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmPosSale', 6, 'price', N'单价', 70, 1)
INSERT INTO FormColumns (FormName, ColIndex, FieldName, Caption, Width, Visible) VALUES ('frmPosSale', 7, 'total', N'金额', 80, 1)
GO
