-- The demonstration store, on top of the rows every account set starts
-- with: a clothing chain with a main warehouse, an own store and a
-- franchised store; 200 goods in colours and sizes with prices and stock,
-- partners of every class, employees, operators and member cards, and two
-- till bills that are audited already.

SET NOCOUNT ON
GO

UPDATE sysdata SET SubValue = N'演示服饰有限公司' WHERE SubName = 'CompanyName'
GO

-- ------------------------------------------------------- goods attributes

INSERT INTO ColorGroup (ColorGroupID, usercode, FullName) VALUES (1, '01', N'基本色')
INSERT INTO ColorGroup (ColorGroupID, usercode, FullName) VALUES (2, '02', N'流行色')
INSERT INTO ColorType (ColorID, ColorGroupID, usercode, FullName) VALUES (1, 1, '01', N'黑色')
INSERT INTO ColorType (ColorID, ColorGroupID, usercode, FullName) VALUES (2, 1, '02', N'白色')
INSERT INTO ColorType (ColorID, ColorGroupID, usercode, FullName) VALUES (3, 1, '03', N'灰色')
INSERT INTO ColorType (ColorID, ColorGroupID, usercode, FullName) VALUES (4, 1, '04', N'藏青')
INSERT INTO ColorType (ColorID, ColorGroupID, usercode, FullName) VALUES (5, 1, '05', N'卡其')
INSERT INTO ColorType (ColorID, ColorGroupID, usercode, FullName) VALUES (6, 2, '06', N'红色')
INSERT INTO ColorType (ColorID, ColorGroupID, usercode, FullName) VALUES (7, 2, '07', N'蓝色')
INSERT INTO ColorType (ColorID, ColorGroupID, usercode, FullName) VALUES (8, 2, '08', N'粉色')
INSERT INTO ColorType (ColorID, ColorGroupID, usercode, FullName) VALUES (9, 2, '09', N'绿色')
INSERT INTO ColorType (ColorID, ColorGroupID, usercode, FullName) VALUES (10, 2, '10', N'黄色')
GO

INSERT INTO SizeGroup (SizeGroupID, usercode, FullName) VALUES (1, '01', N'服装尺码')
INSERT INTO SizeGroup (SizeGroupID, usercode, FullName) VALUES (2, '02', N'鞋码')
INSERT INTO SizeGroup (SizeGroupID, usercode, FullName) VALUES (3, '03', N'均码')
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (1, 1, 'S', 'S', 1)
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (2, 1, 'M', 'M', 2)
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (3, 1, 'L', 'L', 3)
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (4, 1, 'XL', 'XL', 4)
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (5, 1, 'XXL', 'XXL', 5)
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (11, 2, '36', '36', 1)
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (12, 2, '37', '37', 2)
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (13, 2, '38', '38', 3)
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (14, 2, '39', '39', 4)
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (15, 2, '40', '40', 5)
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (16, 2, '41', '41', 6)
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (17, 2, '42', '42', 7)
INSERT INTO SizeType (SizeID, SizeGroupID, usercode, FullName, OrderNum) VALUES (21, 3, 'F', N'均码', 1)
GO

INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (11, 'PS', '1', N'春季', 1)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (12, 'PS', '2', N'夏季', 2)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (13, 'PS', '3', N'秋季', 3)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (14, 'PS', '4', N'冬季', 4)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (21, 'PC', 'QF', N'青峰', 1)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (22, 'PC', 'YL', N'雨林', 2)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (23, 'PC', 'BH', N'北海', 3)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (24, 'PC', 'XM', N'星木', 4)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (31, 'PM', '1', N'休闲', 1)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (32, 'PM', '2', N'商务', 2)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (33, 'PM', '3', N'运动', 3)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (41, 'PY', '1', N'纯棉', 1)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (42, 'PY', '2', N'涤纶', 2)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (43, 'PY', '3', N'牛皮', 3)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (51, 'PA5', '1', N'国产', 1)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (52, 'PA5', '2', N'进口', 2)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (61, 'PA6', '1', N'男款', 1)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (62, 'PA6', '2', N'女款', 2)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (71, 'PA7', '1', N'基础款', 1)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (81, 'PA8', '1', N'A类', 1)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (91, 'PMB', '1', N'正价销售', 1)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (92, 'PMB', '2', N'折扣销售', 2)
INSERT INTO PtypeAssistant (ID, AssType, usercode, FullName, OrderNum) VALUES (101, 'ZH', '1', N'套装', 1)
INSERT INTO PtypeAssistant (ID, AssType, ParId, usercode, FullName, OrderNum) VALUES (102, 'ZH', 101, '11', N'夏季套装', 1)
INSERT INTO PtypeAssistant (ID, AssType, ParId, usercode, FullName, OrderNum) VALUES (103, 'ZH', 101, '12', N'冬季套装', 2)
GO

INSERT INTO SaleTrait (ID, usercode, FullName) VALUES (1, '01', N'新品')
INSERT INTO SaleTrait (ID, usercode, FullName) VALUES (2, '02', N'正价')
INSERT INTO SaleTrait (ID, usercode, FullName) VALUES (3, '03', N'特价')
INSERT INTO SaleTrait (ID, usercode, FullName) VALUES (4, '04', N'清仓')
GO

INSERT INTO gptype (typeId, usercode, FullName) VALUES ('00001', '01', N'棉质')
INSERT INTO gptype (typeId, usercode, FullName) VALUES ('00002', '02', N'化纤')
INSERT INTO gptype (typeId, usercode, FullName) VALUES ('00003', '03', N'皮革')
GO

-- ------------------------------------------------------------------ goods

-- Four classes of two kinds each; 25 goods per kind.
INSERT INTO ptype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('00001', '00000', 1, 2, 2, '01', N'上装', N'上装')
INSERT INTO ptype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('00002', '00000', 1, 2, 2, '02', N'下装', N'下装')
INSERT INTO ptype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('00003', '00000', 1, 2, 2, '03', N'鞋类', N'鞋类')
INSERT INTO ptype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('00004', '00000', 1, 2, 2, '04', N'配饰', N'配饰')
INSERT INTO ptype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('0000100001', '00001', 2, 25, 25, '0101', N'T恤', N'T恤')
INSERT INTO ptype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('0000100002', '00001', 2, 25, 25, '0102', N'衬衫', N'衬衫')
INSERT INTO ptype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('0000200001', '00002', 2, 25, 25, '0201', N'牛仔裤', N'牛仔裤')
INSERT INTO ptype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('0000200002', '00002', 2, 25, 25, '0202', N'休闲裤', N'休闲裤')
INSERT INTO ptype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('0000300001', '00003', 2, 25, 25, '0301', N'运动鞋', N'运动鞋')
INSERT INTO ptype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('0000300002', '00003', 2, 25, 25, '0302', N'皮鞋', N'皮鞋')
INSERT INTO ptype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('0000400001', '00004', 2, 25, 25, '0401', N'帽子', N'帽子')
INSERT INTO ptype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('0000400002', '00004', 2, 25, 25, '0402', N'包袋', N'包袋')
GO

DECLARE @i int, @kind int, @n int, @parid varchar(50), @kindname nvarchar(20), @py varchar(10),
        @unit nvarchar(8), @sizegroup int, @base int, @brand int, @brandname nvarchar(20),
        @price numeric(18,4), @code varchar(10)
SET @i = 1
WHILE @i <= 200
BEGIN
  SET @kind = (@i - 1) / 25
  SET @n = (@i - 1) % 25 + 1
  SET @parid = CASE @kind WHEN 0 THEN '0000100001' WHEN 1 THEN '0000100002'
                          WHEN 2 THEN '0000200001' WHEN 3 THEN '0000200002'
                          WHEN 4 THEN '0000300001' WHEN 5 THEN '0000300002'
                          WHEN 6 THEN '0000400001' ELSE '0000400002' END
  SELECT @kindname = Name FROM ptype WHERE typeId = @parid
  SET @py = CASE @kind WHEN 0 THEN 'TX' WHEN 1 THEN 'CS' WHEN 2 THEN 'NZK' WHEN 3 THEN 'XXK'
                       WHEN 4 THEN 'YDX' WHEN 5 THEN 'PX' WHEN 6 THEN 'MZ' ELSE 'BD' END
  SET @unit = CASE WHEN @kind < 2 THEN N'件' WHEN @kind < 4 THEN N'条' WHEN @kind < 6 THEN N'双'
                   WHEN @kind = 6 THEN N'顶' ELSE N'个' END
  SET @sizegroup = CASE WHEN @kind < 4 THEN 1 WHEN @kind < 6 THEN 2 ELSE 3 END
  SET @base = CASE @kind WHEN 0 THEN 59 WHEN 1 THEN 129 WHEN 2 THEN 199 WHEN 3 THEN 159
                         WHEN 4 THEN 299 WHEN 5 THEN 399 WHEN 6 THEN 49 ELSE 189 END
  SET @brand = 21 + @i % 4
  SELECT @brandname = FullName FROM PtypeAssistant WHERE ID = @brand
  SET @price = @base + (@n % 5) * 10
  SET @code = 'P' + RIGHT('00' + CAST(@i AS varchar(3)), 3)
  INSERT INTO ptype (typeId, ParId, leveal, usercode, FullName, Name, PyCode, Standard, Type, Area,
                     Unit1, BarCode, PrePrice1, PrePrice2, PrePrice3, PrePrice4, PrePrice5, PrePrice6,
                     RecPrice, DisRecPrice, SizeGroupID, SeasonID, BrandID, Ass3ID, Ass4ID, Ass5ID,
                     Ass6ID, PropID, SaleTrait, IsStop, deleted)
  VALUES (@parid + RIGHT('0000' + CAST(@n AS varchar(5)), 5), @parid, 3, @code,
          @brandname + @kindname + CAST(@n AS varchar(3)) + N'号', @kindname + CAST(@n AS varchar(3)),
          @py + CAST(@n AS varchar(3)), @code + '-' + CAST(2026 AS varchar(4)), @kindname, N'广州', @unit,
          '690000' + RIGHT('00' + CAST(@i AS varchar(3)), 3) + '0000',
          @price, ROUND(@price * 0.9, 0), ROUND(@price * 0.7, 0), ROUND(@price * 0.65, 0),
          ROUND(@price * 0.6, 0), ROUND(@price * 0.55, 0), ROUND(@price * 0.45, 2),
          ROUND(@price * 0.5, 0), @sizegroup, 11 + @i % 4, @brand, 31 + @i % 3, 41 + @kind / 3,
          51 + @i % 2, 61 + @i % 2,
          CASE WHEN @kind < 4 THEN '00001' WHEN @kind < 6 THEN '00003' ELSE '00002' END,
          CASE WHEN @n <= 5 THEN N'新品' WHEN @n > 22 THEN N'清仓' ELSE N'正价' END,
          CASE WHEN @i % 50 = 0 THEN 1 ELSE 0 END, CASE WHEN @i = 199 THEN 1 ELSE 0 END)
  SET @i = @i + 1
END
GO

-- Three colours per goods, every size of its size group; each combination
-- has a bar code of its own.
INSERT INTO PtypeColorSize (ptypeid, colorid, sizeid, BarCode)
SELECT p.typeId, c.ColorID, s.SizeID,
       '691' + RIGHT(p.usercode, 3) + RIGHT('0' + CAST(c.ColorID AS varchar(2)), 2)
             + RIGHT('0' + CAST(s.SizeID AS varchar(2)), 2) + '0'
  FROM ptype p
  JOIN ColorType c ON (c.ColorID + 10 - 1 - CAST(RIGHT(p.usercode, 3) AS int) % 10) % 10 < 3
  JOIN SizeType s ON s.SizeGroupID = p.SizeGroupID
 WHERE p.sonnum = 0 AND p.leveal = 3
GO

-- Further bar codes: the suppliers' own codes of a few goods.
INSERT INTO PtypeBarCode (BarCode, ptypeid, colorid, sizeid)
SELECT 'S' + p.usercode, p.typeId, 0, 0 FROM ptype p WHERE p.leveal = 3 AND CAST(RIGHT(p.usercode, 3) AS int) % 20 = 1
GO

-- ---------------------------------------------------------- partners

INSERT INTO areatype (typeId, usercode, FullName, Name) VALUES ('00001', '01', N'华南', N'华南')
INSERT INTO areatype (typeId, usercode, FullName, Name) VALUES ('00002', '02', N'华东', N'华东')
INSERT INTO areatype (typeId, usercode, FullName, Name) VALUES ('00003', '03', N'华北', N'华北')
GO

INSERT INTO btype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('00001', '00000', 1, 3, 3, '01', N'供应商', N'供应商')
INSERT INTO btype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('00002', '00000', 1, 3, 3, '02', N'客户', N'客户')
INSERT INTO btype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('00003', '00000', 1, 3, 3, '03', N'门店与加盟', N'门店')
INSERT INTO btype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('00004', '00000', 1, 2, 2, '04', N'代理商', N'代理商')
INSERT INTO btype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('00005', '00000', 1, 1, 1, '05', N'其他往来', N'其他')
INSERT INTO btype (typeId, ParId, leveal, usercode, FullName, Name, UserType, AreaTypeID, Person, Tel, Address, APTotal) VALUES ('0000100001', '00001', 2, 'GYS001', N'广州青峰织造有限公司', N'青峰织造', 1, '00001', N'黄经理', '020-81234567', N'广州市白云区', 12500)
INSERT INTO btype (typeId, ParId, leveal, usercode, FullName, Name, UserType, AreaTypeID, Person, Tel, Address, APTotal) VALUES ('0000100002', '00001', 2, 'GYS002', N'温州北海鞋业有限公司', N'北海鞋业', 1, '00002', N'郑经理', '0577-88765432', N'温州市鹿城区', 0)
INSERT INTO btype (typeId, ParId, leveal, usercode, FullName, Name, UserType, AreaTypeID, Person, Tel, Address, APTotal) VALUES ('0000100003', '00001', 2, 'GYS003', N'义乌星木饰品厂', N'星木饰品', 1, '00002', N'何厂长', '0579-85551234', N'义乌市稠城街道', 3200)
INSERT INTO btype (typeId, ParId, leveal, usercode, FullName, Name, UserType, AreaTypeID, Person, Tel, Address, ARTotal, Discount) VALUES ('0000200001', '00002', 2, 'KH001', N'张记服装批发', N'张记批发', 2, '00001', N'张先生', '13800138001', N'广州市越秀区', 4600, 0.85)
INSERT INTO btype (typeId, ParId, leveal, usercode, FullName, Name, UserType, AreaTypeID, Person, Tel, Address, ARTotal, Discount) VALUES ('0000200002', '00002', 2, 'KH002', N'城东商贸有限公司', N'城东商贸', 2, '00003', N'孙经理', '13900139002', N'北京市朝阳区', 0, 0.9)
INSERT INTO btype (typeId, ParId, leveal, usercode, FullName, Name, UserType, AreaTypeID, Person, Tel, Address) VALUES ('0000200003', '00002', 2, 'KH003', N'零散客户', N'零散客户', 2, '00001', '', '', '')
INSERT INTO btype (typeId, ParId, leveal, usercode, FullName, Name, UserType, AreaTypeID, Person, Tel, Address) VALUES ('0000300001', '00003', 2, 'MD001', N'本公司旗舰店', N'旗舰店', 64, '00001', N'陈店长', '020-83330001', N'广州市天河路100号')
INSERT INTO btype (typeId, ParId, leveal, usercode, FullName, Name, UserType, AreaTypeID, Person, Tel, Address, ARTotal) VALUES ('0000300002', '00003', 2, 'JM001', N'佛山万达加盟店', N'万达加盟店', 8, '00001', N'林老板', '0757-82220002', N'佛山市禅城区', 8800)
INSERT INTO btype (typeId, ParId, leveal, usercode, FullName, Name, UserType, AreaTypeID, Person, Tel, Address) VALUES ('0000300003', '00003', 2, 'ZG001', N'步行街联营专柜', N'步行街专柜', 4, '00001', N'罗主管', '020-83330003', N'广州市北京路')
INSERT INTO btype (typeId, ParId, leveal, usercode, FullName, Name, UserType, AreaTypeID, Person, Tel, Address, ARTotal) VALUES ('0000400001', '00004', 2, 'DL001', N'华南区总代理', N'华南代理', 16, '00001', N'梁总', '13600136001', N'深圳市福田区', 15000)
INSERT INTO btype (typeId, ParId, leveal, usercode, FullName, Name, UserType, AreaTypeID, Person, Tel, Address) VALUES ('0000400002', '00004', 2, 'DL002', N'华东区代理兼供货', N'华东代理', 17, '00002', N'钱总', '13700137002', N'上海市静安区')
INSERT INTO btype (typeId, ParId, leveal, usercode, FullName, Name, UserType, AreaTypeID, Person, Tel, Address, APTotal) VALUES ('0000500001', '00005', 2, 'QT001', N'顺达物流公司', N'顺达物流', 32, '00001', N'马师傅', '020-86660001', N'广州市黄埔区', 600)
GO

-- -------------------------------------------------------- warehouses

INSERT INTO ktype (typeId, usercode, FullName, Name, KType, BtypeID, Person, Tel, Address) VALUES ('00001', 'CK01', N'总仓', N'总仓', 1, '', N'周仓管', '020-81110001', N'广州市白云区仓储园')
INSERT INTO ktype (typeId, usercode, FullName, Name, KType, BtypeID, Person, Tel, Address) VALUES ('00002', 'MD01', N'旗舰店', N'旗舰店', 2, '0000300001', N'陈店长', '020-83330001', N'广州市天河路100号')
INSERT INTO ktype (typeId, usercode, FullName, Name, KType, BtypeID, Person, Tel, Address) VALUES ('00003', 'JM01', N'万达加盟店', N'加盟店', 4, '0000300002', N'林老板', '0757-82220002', N'佛山市禅城区')
GO

-- -------------------------------------------------------------- people

INSERT INTO dtype (typeId, usercode, FullName, Name) VALUES ('00001', '01', N'总经办', N'总经办')
INSERT INTO dtype (typeId, usercode, FullName, Name) VALUES ('00002', '02', N'采购部', N'采购部')
INSERT INTO dtype (typeId, usercode, FullName, Name) VALUES ('00003', '03', N'财务部', N'财务部')
INSERT INTO dtype (typeId, usercode, FullName, Name) VALUES ('00004', '04', N'零售部', N'零售部')
GO

INSERT INTO etype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('00001', '00000', 1, 3, 3, '01', N'总部', N'总部')
INSERT INTO etype (typeId, ParId, leveal, soncount, sonnum, usercode, FullName, Name) VALUES ('00002', '00000', 1, 5, 5, '02', N'门店人员', N'门店')
INSERT INTO etype (typeId, ParId, leveal, usercode, FullName, Name, DtypeID, ShopID, Tel, IsManager) VALUES ('0000100001', '00001', 2, 'E001', N'王建国', N'王总', '00001', '', '13800000001', 1)
INSERT INTO etype (typeId, ParId, leveal, usercode, FullName, Name, DtypeID, ShopID, Tel, IsManager) VALUES ('0000100002', '00001', 2, 'E002', N'李采购', N'李采购', '00002', '', '13800000002', 0)
INSERT INTO etype (typeId, ParId, leveal, usercode, FullName, Name, DtypeID, ShopID, Tel, IsManager) VALUES ('0000100003', '00001', 2, 'E003', N'赵会计', N'赵会计', '00003', '', '13800000003', 0)
INSERT INTO etype (typeId, ParId, leveal, usercode, FullName, Name, DtypeID, ShopID, Tel, IsManager) VALUES ('0000200001', '00002', 2, 'E101', N'陈美玲', N'陈店长', '00004', '00002', '13800000101', 1)
INSERT INTO etype (typeId, ParId, leveal, usercode, FullName, Name, DtypeID, ShopID, Tel, IsManager) VALUES ('0000200002', '00002', 2, 'E102', N'刘小敏', N'刘收银', '00004', '00002', '13800000102', 0)
INSERT INTO etype (typeId, ParId, leveal, usercode, FullName, Name, DtypeID, ShopID, Tel, IsManager) VALUES ('0000200003', '00002', 2, 'E103', N'杨丽', N'杨导购', '00004', '00002', '13800000103', 0)
INSERT INTO etype (typeId, ParId, leveal, usercode, FullName, Name, DtypeID, ShopID, Tel, IsManager) VALUES ('0000200004', '00002', 2, 'E104', N'周强', N'周店员', '00004', '00003', '13800000104', 0)
INSERT INTO etype (typeId, ParId, leveal, usercode, FullName, Name, DtypeID, ShopID, Tel, IsManager) VALUES ('0000200005', '00002', 2, 'E105', N'吴芳', N'吴导购', '00004', '00003', '13800000105', 0)
GO

-- Operators: the store's cashier sees the own store only.
INSERT INTO loginuser (OperatorID, UserCode, FullName, Password, EtypeID, IsAdmin) VALUES ('manager', 'E001', N'王建国', 'Demo2026', '0000100001', 1)
INSERT INTO loginuser (OperatorID, UserCode, FullName, Password, EtypeID, IsAdmin) VALUES ('cashier', 'E102', N'刘小敏', '1234', '0000200002', 0)
INSERT INTO OperatorLimit (OperatorID, LimitType, TypeID) VALUES ('cashier', 'K', '00002')
INSERT INTO OperatorLimit (OperatorID, LimitType, TypeID) VALUES ('cashier', 'B', '00003')
GO

-- -------------------------------------------------------------- prices

-- Price track: what each supplier sells us, what the wholesale customers
-- and the franchisee pay.
INSERT INTO Price (ptypeId, btypeid, costprice, saleprice, discount, LastDate)
SELECT p.typeId, CASE WHEN p.leveal = 3 AND p.ParId LIKE '00003%' THEN '0000100002'
                      WHEN p.ParId LIKE '00004%' THEN '0000100003' ELSE '0000100001' END,
       p.RecPrice, 0, 1, '2026-01-15'
  FROM ptype p WHERE p.leveal = 3
INSERT INTO Price (ptypeId, btypeid, costprice, saleprice, discount, LastDate)
SELECT p.typeId, '0000200001', 0, p.PrePrice3, 0.7, '2026-02-20'
  FROM ptype p WHERE p.leveal = 3 AND CAST(RIGHT(p.usercode, 3) AS int) % 5 = 0
INSERT INTO Price (ptypeId, btypeid, costprice, saleprice, discount, LastDate)
SELECT p.typeId, '0000300002', 0, p.PrePrice4, 0.65, '2026-03-01'
  FROM ptype p WHERE p.leveal = 3 AND CAST(RIGHT(p.usercode, 3) AS int) % 4 = 0
GO

-- The franchised store sells a few goods at prices of its own.
INSERT INTO ShopPrice (ptypeid, ktypeid, RetailPrice, VipPrice, Discount)
SELECT p.typeId, '00003', p.PrePrice1 - 10, p.PrePrice2 - 10, 1
  FROM ptype p WHERE p.leveal = 3 AND CAST(RIGHT(p.usercode, 3) AS int) % 10 = 3
GO

-- --------------------------------------------------------------- stock

INSERT INTO goodsstocks (ktypeid, ptypeid, colorid, sizeid, qty, total)
SELECT '00001', cs.ptypeid, cs.colorid, cs.sizeid,
       2 + (CAST(RIGHT(p.usercode, 3) AS int) + cs.colorid + cs.sizeid) % 9,
       (2 + (CAST(RIGHT(p.usercode, 3) AS int) + cs.colorid + cs.sizeid) % 9) * p.RecPrice
  FROM PtypeColorSize cs JOIN ptype p ON p.typeId = cs.ptypeid
 WHERE p.deleted = 0
INSERT INTO goodsstocks (ktypeid, ptypeid, colorid, sizeid, qty, total)
SELECT '00002', cs.ptypeid, cs.colorid, cs.sizeid,
       1 + (CAST(RIGHT(p.usercode, 3) AS int) + cs.sizeid) % 4,
       (1 + (CAST(RIGHT(p.usercode, 3) AS int) + cs.sizeid) % 4) * p.RecPrice
  FROM PtypeColorSize cs JOIN ptype p ON p.typeId = cs.ptypeid
 WHERE p.deleted = 0 AND p.IsStop = 0 AND (CAST(RIGHT(p.usercode, 3) AS int) + cs.colorid) % 2 = 0
INSERT INTO goodsstocks (ktypeid, ptypeid, colorid, sizeid, qty, total)
SELECT '00003', cs.ptypeid, cs.colorid, cs.sizeid, 2, 2 * p.RecPrice
  FROM PtypeColorSize cs JOIN ptype p ON p.typeId = cs.ptypeid
 WHERE p.deleted = 0 AND p.IsStop = 0 AND CAST(RIGHT(p.usercode, 3) AS int) % 3 = 0
GO

-- ------------------------------------------------------------- members

INSERT INTO VipCardTypes (CardTypeID, usercode, TypeName, Discount, IntegralRate, ValidMonths) VALUES (2, '02', N'金卡', 0.9, 1.5, 24)
INSERT INTO VipCardTypes (CardTypeID, usercode, TypeName, Discount, IntegralRate, ValidMonths) VALUES (3, '03', N'钻石卡', 0.85, 2, 36)
GO

DECLARE @i int
SET @i = 1
WHILE @i <= 12
BEGIN
  INSERT INTO VIPCards (CardNo, HandOutDate, ValidDate, HandOutDept, CardTypeID, CardState,
                        HolderName, HolderID, HolderTel, HolderAdd, Birthday, Holderwork, Comment,
                        LastDate, LastTotal, LastRate, LastDiscountTotal, NowTotal, NowRate,
                        NowDiscountTotal, BtypeID, UsedCount, PeriodTotal)
  VALUES ('V' + RIGHT('00000' + CAST(@i AS varchar(6)), 6), '2026-01-0' + CAST(1 + @i % 9 AS varchar(1)),
          '2028-12-31', N'旗舰店', 1 + @i % 3, CASE WHEN @i = 12 THEN 1 ELSE 0 END,
          CASE @i % 6 WHEN 0 THEN N'张' WHEN 1 THEN N'李' WHEN 2 THEN N'王' WHEN 3 THEN N'陈'
                      WHEN 4 THEN N'林' ELSE N'黄' END + N'会员' + CAST(@i AS varchar(3)),
          '', '1390000' + RIGHT('000' + CAST(@i AS varchar(4)), 4), N'广州市',
          '1990-0' + CAST(1 + @i % 9 AS varchar(1)) + '-15', '', '',
          '', 0, 0, 0, @i * 100, @i * 10, 0, '0000300001', 0, 0)
  SET @i = @i + 1
END
GO

-- ------------------------------------------------- two audited till bills

-- Both bills sell colours and sizes that the own store holds.

INSERT INTO TillbaseSaleIndex (BillCode, Btypeid, Ktypeid, Cashier, SalesMan, VipCardid, Total,
  BillDiscount, Efface, FinallyTotal, PosID, SaleDate, SaleTime, Draft, DraftVchcode, CashSum,
  CreditSum, ReplaceCashSum, SaveAccountSum, ChangeSum, VipIntegral, BackGoodsVchCode, SGCXBillID,
  RetReplaceCashSum, IsUpSend, UpLoadPosVchCode)
VALUES ('POS01-0001', '0000300001', '00002', 'cashier', '0000200003', 1, 118, 0, 0, 118, 'POS01',
  '2026-03-05', '10:12:31', 0, 0, 118, 0, 0, 0, 0, 118, 0, 0, 0, 0, 1)
INSERT INTO TillbaseSaleList (PosVchcode, PtypeID, ColorID, SizeID, Qty, RetailPrice, DisCount,
  DisCountRate, Price, [Sum], IsPresent, CXBillID, CXJFXS, IsUpSend, UpLoadPosVchCode)
SELECT MAX(Vchcode), '0000100001' + '00002', 4, 3, 2, 59, 0, 1, 59, 118, 0, '', 0, 0, 1 FROM TillbaseSaleIndex
GO
INSERT INTO TillbaseSaleIndex (BillCode, Btypeid, Ktypeid, Cashier, SalesMan, VipCardid, Total,
  BillDiscount, Efface, FinallyTotal, PosID, SaleDate, SaleTime, Draft, DraftVchcode, CashSum,
  CreditSum, ReplaceCashSum, SaveAccountSum, ChangeSum, VipIntegral, BackGoodsVchCode, SGCXBillID,
  RetReplaceCashSum, IsUpSend, UpLoadPosVchCode)
VALUES ('POS01-0002', '0000300001', '00002', 'cashier', '0000200002', 0, 508, 0, 0, 508, 'POS01',
  '2026-03-05', '15:40:02', 0, 0, 508, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2)
INSERT INTO TillbaseSaleList (PosVchcode, PtypeID, ColorID, SizeID, Qty, RetailPrice, DisCount,
  DisCountRate, Price, [Sum], IsPresent, CXBillID, CXJFXS, IsUpSend, UpLoadPosVchCode)
SELECT MAX(Vchcode), '0000200001' + '00001', 3, 3, 1, 209, 0, 1, 209, 209, 0, '', 0, 0, 2 FROM TillbaseSaleIndex
INSERT INTO TillbaseSaleList (PosVchcode, PtypeID, ColorID, SizeID, Qty, RetailPrice, DisCount,
  DisCountRate, Price, [Sum], IsPresent, CXBillID, CXJFXS, IsUpSend, UpLoadPosVchCode)
SELECT MAX(Vchcode), '0000300001' + '00001', 3, 13, 1, 309, 10, 1, 299, 299, 0, '', 0, 0, 2 FROM TillbaseSaleIndex
GO

DECLARE @v int, @r int
SELECT @v = MIN(Vchcode) FROM TillbaseSaleIndex
WHILE @v IS NOT NULL
BEGIN
  EXEC @r = Kp_AuditPosBill @v, 'manager'
  IF @r <> 0 RAISERROR('Auditing a demonstration bill failed.', 16, 1)
  SELECT @v = MIN(Vchcode) FROM TillbaseSaleIndex WHERE Vchcode > @v
END
GO

EXEC kp_RefreshPosPtypeSysCode
GO
